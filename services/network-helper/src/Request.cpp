/*
 * Turns the texts of a tunnel request into checked binary values, or into one message naming the
 * first thing wrong. validateOpenRequest drives the work: each tunnel address goes through
 * parsePrefix, which hands its address part to parseAddress, while the DNS and server lists reach
 * the same parser through checkAddressList. Range and address class checks run on the parsed
 * bytes, so different spellings of one address are judged alike. Results collect in a local
 * OpenRequest that reaches the caller only when every check has passed.
 */
#include "Request.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <cstring>

namespace quillon::helper {

namespace {

// Longer than any address form; a longer text is refused before it is parsed.
constexpr std::size_t kMaxTextLength = 64;

std::string quoted(std::string_view text)
{
    // The caller's text is echoed back in the error, shortened and without control characters.
    std::string out = "\"";
    for (char c : text.substr(0, kMaxTextLength)) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xc3 would be negative
        // there, so below 0x20, and would turn into '?'.
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    }
    if (text.size() > kMaxTextLength) {
        out += "...";
    }
    return out + "\"";
}

// Returns an empty string on success, otherwise the message. Addresses are appended to out as they
// pass, so after a failure out can still hold those before the bad entry and must be discarded.
// Loopback and repeated addresses are accepted here, unlike in the tunnel's own address list.
std::string checkAddressList(const char *what, const std::vector<std::string> &texts,
    std::size_t min, std::size_t max, std::vector<IpAddress> &out)
{
    if (texts.size() < min || texts.size() > max) {
        return std::string(what) + ": " + std::to_string(texts.size()) + " given, "
            + (min == max ? std::to_string(min)
                          : std::to_string(min) + " to " + std::to_string(max))
            + " allowed";
    }
    for (const auto &text : texts) {
        auto address = parseAddress(text);
        if (!address) {
            return std::string(what) + ": " + quoted(text)
                + " is not a literal IPv4 or IPv6 address";
        }
        if (address->isUnspecified() || address->isMulticast()) {
            return std::string(what) + ": " + quoted(text) + " is not a unicast address";
        }
        out.push_back(*address);
    }
    return {};
}

} // namespace

std::size_t IpAddress::size() const
{
    // Any family other than AF_INET counts as 16 bytes, including the 0 of a default IpAddress.
    return family == AF_INET ? 4 : 16;
}

std::string IpAddress::text() const
{
    char buffer[INET6_ADDRSTRLEN] = {};
    // For a family inet_ntop does not know, the buffer keeps its zeros and the result is an empty
    // string.
    inet_ntop(family, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

bool IpAddress::isUnspecified() const
{
    return std::all_of(bytes.begin(), bytes.begin() + size(), [](auto b) { return b == 0; });
}

bool IpAddress::isLoopback() const
{
    if (family == AF_INET) {
        return bytes[0] == 127;
    }
    static constexpr std::array<std::uint8_t, 16> loopback6 { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 1 };
    return bytes == loopback6;
}

bool IpAddress::isMulticast() const
{
    if (family == AF_INET) {
        return (bytes[0] & 0xf0) == 0xe0
            || (bytes[0] == 255 && bytes[1] == 255 && bytes[2] == 255 && bytes[3] == 255);
    }
    return bytes[0] == 0xff;
}

std::string IpPrefix::text() const
{
    return address.text() + "/" + std::to_string(length);
}

bool OpenRequest::hasFamily(int family) const
{
    return std::any_of(addresses.begin(), addresses.end(),
        [family](const auto &p) { return p.address.family == family; });
}

std::optional<IpAddress> parseAddress(std::string_view text)
{
    if (text.empty() || text.size() > kMaxTextLength) {
        return std::nullopt;
    }
    // inet_pton reads a C string: a NUL inside the text would cut it short.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string zeroTerminated(text);
    // All 16 bytes start at zero and an IPv4 parse fills only four, so the defaulted == can
    // compare whole arrays.
    IpAddress address;
    if (inet_pton(AF_INET, zeroTerminated.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (inet_pton(AF_INET6, zeroTerminated.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

std::optional<IpPrefix> parsePrefix(std::string_view text)
{
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    auto address = parseAddress(text.substr(0, slash));
    const auto lengthText = text.substr(slash + 1);
    if (!address || lengthText.empty() || lengthText.size() > 3
        || (lengthText.size() > 1 && lengthText[0] == '0')) {
        return std::nullopt;
    }
    unsigned length = 0;
    const auto [end, error]
        = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    // from_chars stops at the first non-digit, so "2x" yields 2 and only the end check catches it.
    // The limit is 32 for IPv4 and 128 for IPv6. Length 0 passes here; validateOpenRequest refuses
    // it.
    if (error != std::errc() || end != lengthText.data() + lengthText.size()
        || length > address->size() * 8) {
        return std::nullopt;
    }
    return IpPrefix { *address, length };
}

Validation validateOpenRequest(const std::vector<std::string> &addresses, std::uint32_t mtu,
    const std::vector<std::string> &dnsServers, const std::vector<std::string> &serverAddresses)
{
    OpenRequest request;
    if (addresses.empty() || addresses.size() > kMaxAddresses) {
        return { std::nullopt,
            "addresses: " + std::to_string(addresses.size()) + " given, 1 to "
                + std::to_string(kMaxAddresses) + " allowed" };
    }
    for (const auto &text : addresses) {
        auto prefix = parsePrefix(text);
        if (!prefix) {
            return { std::nullopt,
                "addresses: " + quoted(text)
                    + " is not an address with a prefix length, such as "
                      "198.18.0.1/15 or fd00::1/64" };
        }
        const auto &a = prefix->address;
        if (prefix->length == 0) {
            return { std::nullopt, "addresses: " + quoted(text) + " has a zero prefix length" };
        }
        if (a.isUnspecified() || a.isMulticast() || a.isLoopback()) {
            return { std::nullopt,
                "addresses: " + quoted(text) + " cannot be the address of a tunnel" };
        }
        // Parsed values are compared, so fd00::1/64 and fd00:0::1/64 are duplicates, while the
        // same address with another prefix length is a different entry.
        if (std::find(request.addresses.begin(), request.addresses.end(), *prefix)
            != request.addresses.end()) {
            return { std::nullopt, "addresses: " + quoted(text) + " is given twice" };
        }
        request.addresses.push_back(*prefix);
    }
    if (mtu < kMinMtu || mtu > kMaxMtu) {
        return { std::nullopt,
            "mtu: " + std::to_string(mtu) + " is outside " + std::to_string(kMinMtu) + " to "
                + std::to_string(kMaxMtu) };
    }
    // Relies on the address list filled above: an MTU of 1000 passes with IPv4 addresses alone and
    // fails once an IPv6 address is among them.
    if (request.hasFamily(AF_INET6) && mtu < kMinIpv6Mtu) {
        return { std::nullopt,
            "mtu: " + std::to_string(mtu) + " is below " + std::to_string(kMinIpv6Mtu)
                + ", the least an IPv6 address needs" };
    }
    request.mtu = mtu;
    // An empty DNS list is accepted, whereas the server list below needs at least one entry.
    if (auto error
        = checkAddressList("dns_servers", dnsServers, 0, kMaxDnsServers, request.dnsServers);
        !error.empty()) {
        return { std::nullopt, error };
    }
    if (auto error = checkAddressList(
            "server_addresses", serverAddresses, 1, kMaxServerAddresses, request.serverAddresses);
        !error.empty()) {
        return { std::nullopt, error };
    }
    return { std::move(request), {} };
}

std::string tunnelDeviceName(uid_t uid)
{
    // The largest 32-bit uid has ten digits, giving 14 characters, which fits the 15 that Linux
    // allows an interface name.
    return "qtun" + std::to_string(uid);
}

bool isTunnelDeviceName(std::string_view name)
{
    constexpr std::string_view prefix = "qtun";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) {
        return false;
    }
    const auto digits = name.substr(prefix.size());
    // Only the shape is checked, not that the number is a possible uid: qtun1000 and qtun007
    // match, qtun10a does not.
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace quillon::helper
