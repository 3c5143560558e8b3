#pragma once

#include <QByteArray>

#include <optional>

// Answers ICMP echo requests as packets read from a TUN device (IFF_NO_PI: each read is one bare
// IPv4 or IPv6 packet), the way a core's own TUN stack does: the answer swaps the addresses and
// turns the request into a reply, so the kernel delivers it to the pinging socket.
namespace IcmpEcho {

// The echo reply to the packet, or nothing when the packet is no well-formed echo request
// (IPv4 ICMP type 8 that is not a fragment; IPv6 ICMPv6 type 128 without extension headers).
std::optional<QByteArray> replyTo(const QByteArray &packet);

// The Internet checksum (RFC 1071) of the bytes, continuing from a partial sum.
quint16 checksum(const char *data, qsizetype size, quint32 sum = 0);

} // namespace IcmpEcho
