/*
 * Checks which JSON texts SessionCoding accepts for servers, server lists and activations, the
 * exact bytes it writes for them, and how DeviceActivation builds an activation from an answer
 * map. Two helpers feed the tests: one builds a record to write and compare, the other builds JSON
 * text to read. Cached JSON and the answer map are tested apart because the same wrong type can
 * fail the first and merely leave a value absent in the second.
 */
#include "model/SessionCoding.h"
#include "model/DeviceActivation.h"
#include "model/StartupSession.h"

#include <gtest/gtest.h>

namespace {

// Two calls with the same id give equal records, so in the tests below the id alone tells servers
// apart.
VpnServer server(const QString &id)
{
    return VpnServer { id, QStringLiteral("Singapore"), QStringLiteral("sg.example.com"), 443,
        QStringLiteral("www.example.com"), QStringLiteral("pk"), QStringLiteral("ab"),
        QStringLiteral("chrome"), QStringLiteral("xtls-rprx-vision"), QStringLiteral("tcp"),
        QStringLiteral("reality"), QStringLiteral("none") };
}

// The port goes in as raw JSON, so a case can supply a number, a quoted string or null. The other
// eleven members are present and readable, which leaves the port as the only reason for a refusal.
QByteArray serverJsonWithPort(const QByteArray &port)
{
    return R"({"id":"a","name":"n","address":"h","port":)" + port
        + R"(,"domain":"d","publicKey":"k","shortId":"s","fingerprint":"f","flow":"fl",)"
          R"("network":"tcp","security":"reality","encryption":"none"})";
}

struct PortCase {
    const char *json;
    // Empty when the text must be refused rather than rounded or clamped.
    std::optional<qint64> expected;
};

class ServerPort : public ::testing::TestWithParam<PortCase> { };

TEST_P(ServerPort, ReadsOnlyWholeNumbersInSigned64BitRange)
{
    const auto decoded = SessionCoding::decodeServer(serverJsonWithPort(GetParam().json));
    // Stops the test on a mismatch, so a port that was wrongly accepted never leads to
    // dereferencing an empty expectation.
    ASSERT_EQ(decoded.ok(), GetParam().expected.has_value()) << GetParam().json;
    if (decoded) {
        EXPECT_EQ(decoded.value().port, *GetParam().expected);
    }
}

// The limits rule out reading through a double: 9223372036854775807 would round up to
// 9223372036854775808 there, yet the first must come back exactly and the second must be refused.
// 443.0 passes because its value is whole, while 443.5 is not cut to 443.
INSTANTIATE_TEST_SUITE_P(Ports, ServerPort,
    ::testing::Values(PortCase { "443", 443 }, PortCase { "443.0", 443 }, PortCase { "-1", -1 },
        PortCase { "9223372036854775807", 9223372036854775807LL },
        PortCase { "-9223372036854775808", std::numeric_limits<qint64>::min() },
        PortCase { "9223372036854775808", std::nullopt }, PortCase { "1e19", std::nullopt },
        PortCase { "443.5", std::nullopt }, PortCase { "\"443\"", std::nullopt },
        PortCase { "null", std::nullopt }, PortCase { "true", std::nullopt }));

TEST(ServerList, OneBadElementFailsTheWholeList)
{
    QByteArray missingEncryption = serverJsonWithPort("1");
    missingEncryption.replace(R"(,"encryption":"none")", "");
    QByteArray nullEncryption = serverJsonWithPort("1");
    nullEncryption.replace(R"("encryption":"none")", R"("encryption":null)");
    for (const QByteArray &bad : { missingEncryption, nullEncryption }) {
        // The good element comes first, so a reader that kept what it had already decoded would
        // return one server here instead of failing.
        const QByteArray list = "[" + serverJsonWithPort("1") + "," + bad + "]";
        EXPECT_FALSE(SessionCoding::decodeServers(list).ok()) << bad.constData();
        EXPECT_FALSE(SessionCoding::decodeServersResponse(R"({"servers":)" + list + "}").ok());
    }
}

TEST(ServerList, RoundTripKeepsOrderAndDropsUnknownKeys)
{
    // The ids run backwards, so a coder that sorted the list would fail the comparison.
    const QList<VpnServer> servers { server(QStringLiteral("b")), server(QStringLiteral("a")) };
    const auto decoded = SessionCoding::decodeServers(SessionCoding::encodeServers(servers));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), servers);

    EXPECT_EQ(SessionCoding::encodeServers({}), QByteArray("[]"));
    // Members are written in the record's declaration order.
    EXPECT_EQ(SessionCoding::encodeServer(server(QStringLiteral("a"))),
        QByteArray(R"({"id":"a","name":"Singapore","address":"sg.example.com","port":443,)"
                   R"("domain":"www.example.com","publicKey":"pk","shortId":"ab",)"
                   R"("fingerprint":"chrome","flow":"xtls-rprx-vision","network":"tcp",)"
                   R"("security":"reality","encryption":"none"})"));
    // An empty list reads as a success with no servers, which a caller can tell apart from a text
    // that failed to read.
    ASSERT_TRUE(SessionCoding::decodeServers("[]").ok());
    EXPECT_TRUE(SessionCoding::decodeServers("[]").value().isEmpty());

    QByteArray extra = serverJsonWithPort("7");
    extra.replace(R"("id":"a")", R"("id":"a","country":"SG")");
    const auto withExtra = SessionCoding::decodeServer(extra);
    ASSERT_TRUE(withExtra.ok());
    EXPECT_FALSE(SessionCoding::encodeServer(withExtra.value()).contains("country"));
}

TEST(ServerList, MalformedInputsAreReadingFailures)
{
    // Each text must fail both readers, though for different reasons: [1] is a list with an
    // element that is no object, while the response reader already refuses it for not being an
    // object. {} has no servers member, and {"servers":{}} has an object where the list belongs.
    for (const char *bad : { "", "{", "{}", "null", "[1]", R"({"servers":{}})", "\xff\xfe" }) {
        EXPECT_FALSE(SessionCoding::decodeServers(bad).ok()) << bad;
        EXPECT_FALSE(SessionCoding::decodeServersResponse(bad).ok()) << bad;
    }
    EXPECT_TRUE(SessionCoding::decodeServersResponse(R"({"servers":[],"x":1})").ok());
}

TEST(ActivationCoding, CachedFormRules)
{
    // An absent server id is left out of the written text, not written as null.
    const DeviceActivation bare { QStringLiteral("user"), std::nullopt };
    EXPECT_EQ(SessionCoding::encodeActivation(bare), QByteArray(R"({"vpnUserId":"user"})"));
    EXPECT_EQ(SessionCoding::decodeActivation(SessionCoding::encodeActivation(bare)).value(), bare);

    const DeviceActivation full { QStringLiteral("user"), QStringLiteral("sg") };
    EXPECT_EQ(SessionCoding::encodeActivation(full),
        QByteArray(R"({"vpnUserId":"user","serverId":"sg"})"));
    EXPECT_EQ(SessionCoding::decodeActivation(SessionCoding::encodeActivation(full)).value(), full);

    // On reading, null counts as an absent server id, but a number fails the whole record. The
    // user id is required and must be text.
    const auto nullServer = SessionCoding::decodeActivation(R"({"vpnUserId":"u","serverId":null})");
    ASSERT_TRUE(nullServer.ok());
    EXPECT_FALSE(nullServer.value().serverId.has_value());
    EXPECT_FALSE(SessionCoding::decodeActivation(R"({"vpnUserId":"u","serverId":5})").ok());
    EXPECT_FALSE(SessionCoding::decodeActivation(R"({"serverId":"s"})").ok());
    EXPECT_FALSE(SessionCoding::decodeActivation(R"({"vpnUserId":7})").ok());
}

TEST(ActivationResponse, BuildsFromTheAnswerMap)
{
    using Map = QVariantMap;
    // No activation comes from a user id that is missing, empty or not text; 42 is not converted
    // to "42".
    EXPECT_FALSE(DeviceActivation::response(Map {}));
    EXPECT_FALSE(DeviceActivation::response(Map { { "vpnUserId", QString() } }));
    EXPECT_FALSE(DeviceActivation::response(Map { { "vpnUserId", 42 } }));
    EXPECT_FALSE(DeviceActivation::response(Map { { "vpnUserId", QVariant() } }));

    // A server id of the wrong type is dropped and the activation kept, unlike in the cached form.
    // The spaces around the user id stay, so it is not trimmed.
    const auto numericServer = DeviceActivation::response(
        Map { { "vpnUserId", QStringLiteral(" u ") }, { "serverId", 3 } });
    ASSERT_TRUE(numericServer);
    EXPECT_EQ(numericServer->vpnUserId, QStringLiteral(" u "));
    EXPECT_FALSE(numericServer->serverId.has_value());

    // An empty text remains a present server id, so has_value() alone does not promise a usable
    // one.
    const auto emptyServer = DeviceActivation::response(
        Map { { "vpnUserId", QStringLiteral("u") }, { "serverId", QString("") } });
    ASSERT_TRUE(emptyServer);
    ASSERT_TRUE(emptyServer->serverId.has_value());
    EXPECT_TRUE(emptyServer->serverId->isEmpty());
}

TEST(Equality, SessionsCompareServersInOrder)
{
    const DeviceActivation activation { QStringLiteral("u"), std::nullopt };
    // The two sessions differ only in the order of the list.
    const StartupSession one { activation, { server("a"), server("b") }, server("a") };
    const StartupSession other { activation, { server("b"), server("a") }, server("a") };
    EXPECT_FALSE(one == other);
    EXPECT_TRUE(one == (StartupSession { activation, { server("a"), server("b") }, server("a") }));

    EXPECT_FALSE((DeviceActivation { "u", std::nullopt }) == (DeviceActivation { "u", QString() }));
    // A new name makes the records unequal but leaves identity() the same, so comparing identities
    // cannot reveal a rename.
    VpnServer renamed = server("a");
    renamed.name = QStringLiteral("other");
    EXPECT_FALSE(renamed == server("a"));
    EXPECT_EQ(renamed.identity(), server("a").identity());
}

} // namespace
