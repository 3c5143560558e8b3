#include "IcmpEcho.h"

#include <algorithm>

namespace {

constexpr quint8 kIcmpV4 = 1;
constexpr quint8 kIcmpV6 = 58;
constexpr quint8 kEchoRequestV4 = 8;
constexpr quint8 kEchoReplyV4 = 0;
constexpr quint8 kEchoRequestV6 = 128;
constexpr quint8 kEchoReplyV6 = 129;
constexpr qsizetype kIpv6HeaderBytes = 40;
constexpr qsizetype kIcmpHeaderBytes = 8;

quint8 byteAt(const QByteArray &bytes, qsizetype at)
{
    return quint8(bytes.at(at));
}

quint16 wordAt(const QByteArray &bytes, qsizetype at)
{
    return quint16((byteAt(bytes, at) << 8) | byteAt(bytes, at + 1));
}

void putWord(QByteArray &bytes, qsizetype at, quint16 value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xff);
}

quint32 partialSum(const char *data, qsizetype size, quint32 sum)
{
    const auto *bytes = reinterpret_cast<const quint8 *>(data);
    for (qsizetype i = 0; i + 1 < size; i += 2) {
        sum += quint32((bytes[i] << 8) | bytes[i + 1]);
    }
    if (size % 2 != 0) {
        sum += quint32(bytes[size - 1] << 8);
    }
    return sum;
}

void swapRanges(QByteArray &bytes, qsizetype first, qsizetype second, qsizetype size)
{
    std::swap_ranges(bytes.begin() + first, bytes.begin() + first + size, bytes.begin() + second);
}

std::optional<QByteArray> replyToV4(const QByteArray &packet)
{
    const qsizetype headerBytes = qsizetype(byteAt(packet, 0) & 0x0f) * 4;
    if (headerBytes < 20 || packet.size() < headerBytes + kIcmpHeaderBytes) {
        return std::nullopt;
    }
    const qsizetype totalBytes = wordAt(packet, 2);
    const bool fragment = (wordAt(packet, 6) & 0x3fff) != 0; // more fragments, or an offset
    if (totalBytes < headerBytes + kIcmpHeaderBytes || totalBytes > packet.size() || fragment
        || byteAt(packet, 9) != kIcmpV4 || byteAt(packet, headerBytes) != kEchoRequestV4
        || IcmpEcho::checksum(packet.constData(), headerBytes) != 0
        || IcmpEcho::checksum(packet.constData() + headerBytes, totalBytes - headerBytes) != 0) {
        return std::nullopt;
    }
    QByteArray reply = packet.left(totalBytes);
    swapRanges(reply, 12, 16, 4);
    reply[8] = char(64); // a fresh time to live
    putWord(reply, 10, 0);
    putWord(reply, 10, IcmpEcho::checksum(reply.constData(), headerBytes));
    reply[headerBytes] = char(kEchoReplyV4);
    putWord(reply, headerBytes + 2, 0);
    putWord(reply, headerBytes + 2,
        IcmpEcho::checksum(reply.constData() + headerBytes, totalBytes - headerBytes));
    return reply;
}

quint16 icmpV6Checksum(const QByteArray &packet, qsizetype payloadBytes)
{
    // The pseudo-header: both addresses, the upper-layer length and the next header.
    quint32 sum = partialSum(packet.constData() + 8, 32, 0);
    sum += quint32(payloadBytes >> 16) + quint32(payloadBytes & 0xffff);
    sum += kIcmpV6;
    return IcmpEcho::checksum(packet.constData() + kIpv6HeaderBytes, payloadBytes, sum);
}

std::optional<QByteArray> replyToV6(const QByteArray &packet)
{
    if (packet.size() < kIpv6HeaderBytes + kIcmpHeaderBytes) {
        return std::nullopt;
    }
    const qsizetype payloadBytes = wordAt(packet, 4);
    if (payloadBytes < kIcmpHeaderBytes || kIpv6HeaderBytes + payloadBytes > packet.size()
        || byteAt(packet, 6) != kIcmpV6 || byteAt(packet, kIpv6HeaderBytes) != kEchoRequestV6
        || icmpV6Checksum(packet, payloadBytes) != 0) {
        return std::nullopt;
    }
    QByteArray reply = packet.left(kIpv6HeaderBytes + payloadBytes);
    swapRanges(reply, 8, 24, 16);
    reply[7] = char(64); // a fresh hop limit
    reply[kIpv6HeaderBytes] = char(kEchoReplyV6);
    putWord(reply, kIpv6HeaderBytes + 2, 0);
    putWord(reply, kIpv6HeaderBytes + 2, icmpV6Checksum(reply, payloadBytes));
    return reply;
}

} // namespace

quint16 IcmpEcho::checksum(const char *data, qsizetype size, quint32 sum)
{
    sum = partialSum(data, size, sum);
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return quint16(~sum & 0xffff);
}

std::optional<QByteArray> IcmpEcho::replyTo(const QByteArray &packet)
{
    if (packet.isEmpty()) {
        return std::nullopt;
    }
    switch (byteAt(packet, 0) >> 4) {
    case 4:
        return replyToV4(packet);
    case 6:
        return replyToV6(packet);
    default:
        return std::nullopt;
    }
}
