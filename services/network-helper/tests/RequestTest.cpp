/*
 * Checks the parsing and validation of tunnel requests, mostly through tables. Each table row is a
 * plain struct holding an input and the expected outcome; a parameterised test runs once per row,
 * and a PrintTo overload gives the row a readable form in failure output. The tables go from
 * single addresses, through addresses with a prefix length, to whole open requests, and end with
 * device names. Two plain tests cover what a row does not express well: the size of an error
 * message and the names built from user numbers. The tests share no mutable state, so their order
 * does not matter.
 */
#include "Request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ostream>

using namespace quillon::helper;

namespace {

struct AddressCase {
    const char *text;
    int family; // 0: refused
};

void PrintTo(const AddressCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class ParseAddress : public testing::TestWithParam<AddressCase> { };

TEST_P(ParseAddress, AcceptsOnlyLiteralAddresses)
{
    const auto &c = GetParam();
    const auto address = parseAddress(c.text);
    // Zero can mark a refusal because AF_INET and AF_INET6 are both nonzero.
    if (c.family == 0) {
        EXPECT_FALSE(address) << c.text;
        return;
    }
    // ASSERT leaves the test here when nothing was parsed, so the dereferences below never touch
    // an empty optional.
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->family, c.family);
    // Compares parsed values rather than texts: the address may be written differently from the
    // input, as IPv6 has several spellings for one address, but reading it back must give an equal
    // one.
    EXPECT_EQ(*parseAddress(address->text()), *address);
}

// Several refused rows are forms that lenient parsers such as inet_aton accept: three parts, a
// hexadecimal part, a leading zero. Others carry something around a good address: a space, a
// prefix length, a scope, brackets or a trailing command.
INSTANTIATE_TEST_SUITE_P(Table, ParseAddress,
    testing::Values(AddressCase { "198.51.100.7", AF_INET },
        AddressCase { "2001:db8::1", AF_INET6 }, AddressCase { "::ffff:192.0.2.1", AF_INET6 },
        AddressCase { "", 0 }, AddressCase { "example.com", 0 }, AddressCase { "192.0.2.1/24", 0 },
        AddressCase { " 192.0.2.1", 0 }, AddressCase { "192.0.2.1 ", 0 },
        AddressCase { "192.0.2", 0 }, AddressCase { "192.0.2.256", 0 },
        AddressCase { "0x7f.0.0.1", 0 }, AddressCase { "192.0.2.01", 0 },
        AddressCase { "fe80::1%eth0", 0 }, AddressCase { "2001:db8:::1", 0 },
        AddressCase { "[2001:db8::1]", 0 }, AddressCase { "192.0.2.1;ls", 0 }));

struct PrefixCase {
    const char *text;
    bool valid;
    // Compared only for valid rows, so refused rows leave it at its default.
    unsigned length = 0;
};

void PrintTo(const PrefixCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class ParsePrefix : public testing::TestWithParam<PrefixCase> { };

TEST_P(ParsePrefix, WantsAnAddressAndALength)
{
    const auto &c = GetParam();
    const auto prefix = parsePrefix(c.text);
    // Stops on a mismatch; when both sides agree on a refusal, the length check below is skipped.
    ASSERT_EQ(prefix.has_value(), c.valid) << c.text;
    if (prefix) {
        EXPECT_EQ(prefix->length, c.length);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ParsePrefix,
    testing::Values(PrefixCase { "198.18.0.1/15", true, 15 },
        PrefixCase { "198.18.0.1/32", true, 32 }, PrefixCase { "fd00::1/64", true, 64 },
        PrefixCase { "fd00::1/128", true, 128 }, PrefixCase { "198.18.0.1", false },
        PrefixCase { "198.18.0.1/", false }, PrefixCase { "198.18.0.1/33", false },
        PrefixCase { "fd00::1/129", false }, PrefixCase { "198.18.0.1/015", false },
        PrefixCase { "198.18.0.1/+15", false }, PrefixCase { "198.18.0.1/-1", false },
        PrefixCase { "198.18.0.1/1 5", false }, PrefixCase { "198.18.0.1/15/16", false },
        PrefixCase { "/15", false }));

struct RequestCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and use
    // only letters, digits and underscores.
    const char *name;
    std::vector<std::string> addresses;
    uint32_t mtu;
    std::vector<std::string> dns;
    std::vector<std::string> servers;
    const char *error; // a part of the message; nullptr: accepted
};

std::vector<std::string> many(const char *format, int count)
{
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, format, i);
        out.emplace_back(text);
    }
    return out;
}

// Accepted values shared by the rows, so that a refused row can be wrong in just one field and its
// message can be tied to that field.
const std::vector<std::string> kAddress { "198.18.0.1/15" };
const std::vector<std::string> kServer { "203.0.113.10" };

void PrintTo(const RequestCase &c, std::ostream *os)
{
    *os << c.name;
}

class ValidateOpenRequest : public testing::TestWithParam<RequestCase> { };

TEST_P(ValidateOpenRequest, RefusesEachRuleWithAClearMessage)
{
    const auto &c = GetParam();
    const auto result = validateOpenRequest(c.addresses, c.mtu, c.dns, c.servers);
    if (!c.error) {
        // Prints the refusal message if a request that should pass is turned down, and guards the
        // dereferences below.
        ASSERT_TRUE(result.request) << result.error;
        EXPECT_TRUE(result.error.empty());
        EXPECT_EQ(result.request->addresses.size(), c.addresses.size());
        EXPECT_EQ(result.request->dnsServers.size(), c.dns.size());
        EXPECT_EQ(result.request->serverAddresses.size(), c.servers.size());
        EXPECT_EQ(result.request->mtu, c.mtu);
        return;
    }
    EXPECT_FALSE(result.request);
    // Looks for a part of the message only, so the wording around it may change without breaking
    // the row.
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
}

// Limits are tried on both sides: 4 and 5 addresses, 8 and 9 DNS servers, 32 and 33 servers, an
// MTU of 576 and 575, 9000 and 9001, and 1280 and 1279 once an IPv6 address is present. Loopback
// is accepted for a server but refused for the tunnel's own address. In the last row the newline
// and the escape character must each come back as a question mark.
INSTANTIATE_TEST_SUITE_P(Table, ValidateOpenRequest,
    testing::Values(RequestCase { "usual", kAddress, 1500, { "198.18.0.2" }, kServer, nullptr },
        RequestCase { "dual_stack", { "198.18.0.1/15", "fd00::1/64" }, 1280,
            { "198.18.0.2", "2001:db8::53" }, { "203.0.113.10", "2001:db8::10" }, nullptr },
        RequestCase { "no_dns", kAddress, 576, {}, kServer, nullptr },
        RequestCase { "loopback_server", kAddress, 9000, {}, { "127.0.0.1" }, nullptr },
        RequestCase { "most_of_everything", many("198.18.0.%d/15", 4), 1500, many("198.18.1.%d", 8),
            many("203.0.113.%d", 32), nullptr },
        RequestCase { "no_address", {}, 1500, {}, kServer, "addresses: 0 given, 1 to 4" },
        RequestCase { "five_addresses", many("198.18.0.%d/15", 5), 1500, {}, kServer,
            "addresses: 5 given, 1 to 4" },
        RequestCase { "address_without_prefix", { "198.18.0.1" }, 1500, {}, kServer,
            "is not an address with a prefix length" },
        RequestCase { "address_is_a_name", { "tunnel.example/24" }, 1500, {}, kServer,
            "\"tunnel.example/24\" is not an address" },
        RequestCase { "zero_prefix", { "198.18.0.1/0" }, 1500, {}, kServer, "zero prefix length" },
        RequestCase { "loopback_address", { "127.0.0.2/8" }, 1500, {}, kServer,
            "cannot be the address of a tunnel" },
        RequestCase { "multicast_address", { "224.0.0.5/24" }, 1500, {}, kServer,
            "cannot be the address of a tunnel" },
        RequestCase { "unspecified_address", { "::/64" }, 1500, {}, kServer,
            "cannot be the address of a tunnel" },
        RequestCase { "address_twice", { "198.18.0.1/15", "198.18.0.1/15" }, 1500, {}, kServer,
            "is given twice" },
        RequestCase {
            "mtu_too_small", kAddress, 575, {}, kServer, "mtu: 575 is outside 576 to 9000" },
        RequestCase {
            "mtu_too_large", kAddress, 9001, {}, kServer, "mtu: 9001 is outside 576 to 9000" },
        RequestCase { "mtu_too_small_for_ipv6", { "fd00::1/64" }, 1279, {}, kServer,
            "the least an IPv6 address needs" },
        RequestCase { "nine_dns_servers", kAddress, 1500, many("198.18.1.%d", 9), kServer,
            "dns_servers: 9 given, 0 to 8" },
        RequestCase { "dns_server_with_prefix", kAddress, 1500, { "198.18.0.2/32" }, kServer,
            "dns_servers: \"198.18.0.2/32\" is not a literal" },
        RequestCase { "dns_server_is_a_name", kAddress, 1500, { "dns.example" }, kServer,
            "dns_servers: \"dns.example\" is not a literal" },
        RequestCase { "dns_server_multicast", kAddress, 1500, { "ff02::fb" }, kServer,
            "is not a unicast address" },
        RequestCase { "no_server", kAddress, 1500, {}, {}, "server_addresses: 0 given, 1 to 32" },
        RequestCase { "thirty_three_servers", kAddress, 1500, {}, many("203.0.113.%d", 33),
            "server_addresses: 33 given, 1 to 32" },
        RequestCase { "server_is_a_name", kAddress, 1500, {}, { "vpn.example.com" },
            "server_addresses: \"vpn.example.com\" is not a literal" },
        RequestCase {
            "server_unspecified", kAddress, 1500, {}, { "0.0.0.0" }, "is not a unicast address" },
        RequestCase { "server_broadcast", kAddress, 1500, {}, { "255.255.255.255" },
            "is not a unicast address" },
        RequestCase { "control_characters_are_not_echoed", { "\n198.18.0.1/15\x1b" }, 1500, {},
            kServer, "\"?198.18.0.1/15?\"" }),
    [](const auto &info) { return std::string(info.param.name); });

// Can share its name with the fixture above because the table's tests are registered under
// "Table/ValidateOpenRequest", a different suite.
TEST(ValidateOpenRequest, ShortensALongTextInItsMessage)
{
    const std::string longText(1000, '1');
    const auto result = validateOpenRequest({ longText }, 1500, {}, { "203.0.113.10" });
    EXPECT_FALSE(result.request);
    // Quoting all 1000 characters would already exceed this bound, so it holds only if the text is
    // shortened.
    EXPECT_LT(result.error.size(), 200U);
}

struct NameCase {
    const char *name;
    bool tunnel;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << '"' << c.name << '"';
}

class TunnelDeviceName : public testing::TestWithParam<NameCase> { };

TEST_P(TunnelDeviceName, RecognisesOnlyTheHelpersDevices)
{
    EXPECT_EQ(isTunnelDeviceName(GetParam().name), GetParam().tunnel) << GetParam().name;
}

// The refused rows each miss one part of the pattern: no digits after the prefix, a letter after
// the digits, another prefix, or the prefix not at the start.
INSTANTIATE_TEST_SUITE_P(Table, TunnelDeviceName,
    testing::Values(NameCase { "qtun1000", true }, NameCase { "qtun0", true },
        NameCase { "qtun", false }, NameCase { "qtun1000a", false }, NameCase { "tun0", false },
        NameCase { "wg0", false }, NameCase { "xqtun1", false }));

TEST(TunnelDeviceName, IsNamedAfterTheUser)
{
    EXPECT_EQ(tunnelDeviceName(1000), "qtun1000");
    // One below the largest 32-bit number, so it has the full ten digits: four letters and ten
    // digits make 14 characters, which fits the limit checked below.
    EXPECT_EQ(tunnelDeviceName(4294967294U), "qtun4294967294");
    EXPECT_TRUE(isTunnelDeviceName(tunnelDeviceName(4294967294U)));
    EXPECT_LT(tunnelDeviceName(4294967294U).size(), 16U); // IFNAMSIZ with its terminating NUL
}

} // namespace
