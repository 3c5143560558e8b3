// The checks every OpenTunnel request passes before anything on the system changes. Pure functions:
// no system calls, so the tests can walk every rule as a table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace quillon::helper {

// An IPv4 or IPv6 address in network byte order (an IPv4 address fills the first four bytes).
struct IpAddress {
    int family = 0; // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes {};

    std::size_t size() const;
    std::string text() const;
    bool isUnspecified() const;
    bool isLoopback() const;
    bool isMulticast() const;
    bool operator==(const IpAddress &) const = default;
};

struct IpPrefix {
    IpAddress address;
    unsigned length = 0;
    std::string text() const;
    bool operator==(const IpPrefix &) const = default;
};

struct OpenRequest {
    std::vector<IpPrefix> addresses;
    std::uint32_t mtu = 0;
    std::vector<IpAddress> dnsServers;
    std::vector<IpAddress> serverAddresses;

    bool hasFamily(int family) const;
};

// Either the checked request or a message saying what is wrong with it, meant for the caller.
struct Validation {
    std::optional<OpenRequest> request;
    std::string error;
};

inline constexpr std::size_t kMaxAddresses = 4;
inline constexpr std::size_t kMaxDnsServers = 8;
inline constexpr std::size_t kMaxServerAddresses = 32;
inline constexpr std::uint32_t kMinMtu = 576;
inline constexpr std::uint32_t kMaxMtu = 9000;
// IPv6 needs at least this MTU on a link; the kernel drops IPv6 from a device below it.
inline constexpr std::uint32_t kMinIpv6Mtu = 1280;

// A literal IPv4 or IPv6 address, nothing else (no name, no zone, no prefix, no spaces).
std::optional<IpAddress> parseAddress(std::string_view text);
// A literal address followed by "/" and a prefix length (decimal, no sign or leading zero).
std::optional<IpPrefix> parsePrefix(std::string_view text);

Validation validateOpenRequest(const std::vector<std::string> &addresses, std::uint32_t mtu,
    const std::vector<std::string> &dnsServers, const std::vector<std::string> &serverAddresses);

// The tunnel device of a user is "qtun<uid>", so that a device a stopped helper left behind is
// recognised by its name at the next start.
std::string tunnelDeviceName(uid_t uid);
bool isTunnelDeviceName(std::string_view name);

} // namespace quillon::helper
