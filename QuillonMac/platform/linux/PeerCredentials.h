#pragma once

#include <QtGlobal>

#include <optional>

// Who is at the other end of a local (Unix domain) socket, as the kernel reports it.
namespace PeerCredentials {

// The peer's user id, or nothing when the kernel does not tell.
std::optional<uint> peerUserId(qintptr socketDescriptor);

// True only when the peer runs as the same user as this process.
bool isSameUser(qintptr socketDescriptor);

} // namespace PeerCredentials
