/*
 * Checks the JSON text that build() makes from a server and a device activation, both against a
 * stored fixture and value by value. The table kPlacements ties the two parameterized suites
 * together: CopiedFields reads the listed paths and compares them with the inputs, while
 * DocumentShape blanks the same paths and compares the rest with the fixture. A newly copied field
 * therefore needs a row there. The other tests cover repeatable output, inputs that must have no
 * effect, and errors returned as values.
 */
#include "tunnel/XrayConfigurationBuilder.h"

#include <nlohmann/json.hpp>

#include <QFile>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Every field distinct, so that a value copied to the wrong place shows.
VpnServer realityServer()
{
    // Values go in by position and nearly all are strings, so two swapped ones would still
    // compile.
    return VpnServer { QStringLiteral("sg-1"), QStringLiteral("Singapore"),
        QStringLiteral("203.0.113.7"), 8443, QStringLiteral("www.example.com"),
        QStringLiteral("Zq3lV0pJ8yQ_kX2mN7rT4bW1cF6hD9sA5uE0gI3oL8M"),
        QStringLiteral("6ba85179e30d4fc2"), QStringLiteral("chrome"),
        QStringLiteral("xtls-rprx-vision"), QStringLiteral("tcp"), QStringLiteral("reality"),
        QStringLiteral("none") };
}

// The default id has to match the one in the fixture file, because the fixture test calls this
// without an argument.
DeviceActivation activation(const QString &userId = "5f1c7a2e-0b9d-4c3e-8a61-2d4f9e7b1c05")
{
    return DeviceActivation { userId, QStringLiteral("sg-1") };
}

QString buildText(const VpnServer &server, const DeviceActivation &device)
{
    const auto built = XrayConfigurationBuilder::build(server, device);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void. A
    // failed build is recorded here and gives empty text.
    EXPECT_TRUE(built.ok());
    return built ? built.value() : QString();
}

json buildJson(const VpnServer &server, const DeviceActivation &device)
{
    // Empty text from a failed build makes parse() throw, which ends the calling test instead of
    // letting it go on with a meaningless document.
    return json::parse(buildText(server, device).toStdString());
}

QString fixture(const QString &name)
{
    QFile file(QStringLiteral(QUILLON_TEST_DATA_DIR "/") + name);
    // A file that cannot be opened is reported with its name and then reads as empty text.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(u'\n')) {
        text.chop(1); // the file ends its last line; the document does not
    }
    return text;
}

const char *const kFixture = "xray-config-reality-server.json";

TEST(XrayConfigurationBuilder, WritesTheDocumentAsTheFixtureShowsIt)
{
    const QString expected = fixture(kFixture);
    // Comparing text also catches changes in spacing and member order, which the parsed comparison
    // below cannot see.
    EXPECT_EQ(buildText(realityServer(), activation()).toStdString(), expected.toStdString());
    EXPECT_EQ(buildJson(realityServer(), activation()), json::parse(expected.toStdString()));
}

// Where each copied field lands; "serverName" takes the domain, "address" the address.
struct Placement {
    const char *pointer;
    QString VpnServer::*field; // nullptr: the activation's vpnUserId
};

// The port has no row, because rows point to QString members and the port is a number; both suites
// handle its path separately.
const Placement kPlacements[] = {
    { "/outbounds/0/settings/vnext/0/address", &VpnServer::address },
    { "/outbounds/0/settings/vnext/0/users/0/id", nullptr },
    { "/outbounds/0/settings/vnext/0/users/0/encryption", &VpnServer::encryption },
    { "/outbounds/0/settings/vnext/0/users/0/flow", &VpnServer::flow },
    { "/outbounds/0/streamSettings/network", &VpnServer::network },
    { "/outbounds/0/streamSettings/security", &VpnServer::security },
    { "/outbounds/0/streamSettings/realitySettings/serverName", &VpnServer::domain },
    { "/outbounds/0/streamSettings/realitySettings/fingerprint", &VpnServer::fingerprint },
    { "/outbounds/0/streamSettings/realitySettings/publicKey", &VpnServer::publicKey },
    { "/outbounds/0/streamSettings/realitySettings/shortId", &VpnServer::shortId },
};

// Inputs whose copied values must come out exactly as they went in.
struct FieldInputs {
    // Also becomes the test's name suffix in the instantiations below, so it must be unique within
    // a suite and hold only letters, digits or underscores.
    const char *what;
    VpnServer server;
    QString userId;
};

class CopiedFields : public ::testing::TestWithParam<FieldInputs> { };

TEST_P(CopiedFields, AreWrittenVerbatimAsStringsAndThePortAsAnInteger)
{
    const auto &[what, server, userId] = GetParam();
    const json document = buildJson(server, activation(userId));
    for (const Placement &place : kPlacements) {
        const json &value = document.at(json::json_pointer(place.pointer));
        const QString expected = place.field ? server.*place.field : userId;
        // Stops on a wrong type, where get<std::string>() would throw. In the "empty" case this
        // also demands that a null QString user id is written as "", not as JSON null.
        ASSERT_TRUE(value.is_string()) << what << " " << place.pointer;
        EXPECT_EQ(value.get<std::string>(), expected.toStdString()) << what << " " << place.pointer;
    }
    const json &port = document.at(json::json_pointer("/outbounds/0/settings/vnext/0/port"));
    ASSERT_TRUE(port.is_number_integer()) << what;
    EXPECT_EQ(port.get<std::int64_t>(), server.port) << what;
}

VpnServer emptyServer()
{
    VpnServer server;
    // Set outright so that the expected number does not rest on VpnServer's default.
    server.port = 0;
    return server;
}

// The port is the largest qint64, 9223372036854775807, which a double would round up by one, so a
// detour through floating point shows. "TCP" and "Reality" must keep their capitals, as the
// builder is expected to copy and not normalize.
VpnServer awkwardServer()
{
    // Blanks at the ends, quotes, a backslash, a solidus, non-ASCII text and an emoji.
    return VpnServer { QStringLiteral("x"), QStringLiteral("y"), QStringLiteral(" host.example "),
        std::numeric_limits<qint64>::max(), QStringLiteral("caf\u00e9.example/path"),
        QStringLiteral("key\"with\\quotes"), QStringLiteral("\t"),
        QStringLiteral("\U0001F600 firefox"), QStringLiteral("flow\nnext line"),
        QStringLiteral("TCP"), QStringLiteral("Reality"), QStringLiteral("\u65e0") };
}

INSTANTIATE_TEST_SUITE_P(Inputs, CopiedFields,
    ::testing::Values(FieldInputs { "reality", realityServer(), QStringLiteral("user-1") },
        FieldInputs { "empty", emptyServer(), QString() },
        FieldInputs { "awkward", awkwardServer(), QStringLiteral(" id \u00fc ") }),
    [](const auto &info) { return std::string(info.param.what); });

// A class of its own gives this suite its own inputs; sharing CopiedFields would run both tests
// with both sets.
class DocumentShape : public ::testing::TestWithParam<FieldInputs> { };

TEST_P(DocumentShape, IsTheSameWhateverTheServerHolds)
{
    const auto &[what, server, userId] = GetParam();
    const json document = buildJson(server, activation(userId));

    ASSERT_TRUE(document.is_object());
    std::vector<std::string> members;
    for (const auto &item : document.items()) {
        members.push_back(item.key());
    }
    // nlohmann::json keeps object keys sorted, so this list is alphabetical whatever the order in
    // the text.
    EXPECT_EQ(
        members, (std::vector<std::string> { "dns", "inbounds", "log", "outbounds", "routing" }));

    ASSERT_EQ(document.at("inbounds").size(), 1U) << what;
    const json &outbounds = document.at("outbounds");
    // Must stop on a wrong count, because indexing a const json array past its end is undefined.
    ASSERT_EQ(outbounds.size(), 3U) << what;
    EXPECT_EQ(outbounds[0].at("tag"), "proxy");
    EXPECT_EQ(outbounds[1], (json { { "tag", "direct" }, { "protocol", "freedom" } }));
    EXPECT_EQ(outbounds[2], (json { { "tag", "block" }, { "protocol", "blackhole" } }));
    ASSERT_EQ(document.at("routing").at("rules").size(), 1U) << what;

    // Everything that is not copied from the inputs is the same as in the fixture.
    json constant = document;
    json reference = json::parse(fixture(kFixture).toStdString());
    // Nulls the copied values in both trees so that only the fixed parts are compared. at() throws
    // if a path is missing, whereas operator[] would create it and hide the loss.
    for (json *tree : { &constant, &reference }) {
        for (const Placement &place : kPlacements) {
            tree->at(json::json_pointer(place.pointer)) = nullptr;
        }
        // Without this the "empty" case would fail on its port, 0 against the fixture's 8443.
        tree->at(json::json_pointer("/outbounds/0/settings/vnext/0/port")) = nullptr;
    }
    EXPECT_EQ(constant, reference) << what;
}

INSTANTIATE_TEST_SUITE_P(Inputs, DocumentShape,
    ::testing::Values(FieldInputs { "reality", realityServer(), QStringLiteral("user-1") },
        FieldInputs { "empty", emptyServer(), QString() },
        FieldInputs { "awkward", awkwardServer(), QStringLiteral("u") }),
    [](const auto &info) { return std::string(info.param.what); });

TEST(XrayConfigurationBuilder, EqualInputsGiveIdenticalText)
{
    const VpnServer a = realityServer();
    const VpnServer b = realityServer();
    // Compares text, not parsed trees, because trees are equal even when members are written in a
    // different order.
    EXPECT_EQ(buildText(a, activation()), buildText(b, activation()));
    EXPECT_EQ(buildText(awkwardServer(), activation()), buildText(awkwardServer(), activation()));
}

TEST(XrayConfigurationBuilder, ServerIdNameAndTheActivationServerIdDoNotChangeTheDocument)
{
    VpnServer renamed = realityServer();
    renamed.id = QStringLiteral("other-id");
    renamed.name = QStringLiteral("Another place");
    DeviceActivation otherAssignment = activation();
    // The build must succeed without an assigned server id, so the builder cannot insist that it
    // match the server's own id.
    otherAssignment.serverId = std::nullopt;

    const QString reference = buildText(realityServer(), activation());
    EXPECT_EQ(buildText(renamed, activation()), reference);
    EXPECT_EQ(buildText(realityServer(), otherAssignment), reference);
    EXPECT_FALSE(reference.contains(QStringLiteral("Singapore")));
}

TEST(XrayConfigurationBuilder, AnUnpairedSurrogateStillGivesAReadableDocument)
{
    VpnServer server = realityServer();
    // U+D800 is the first half of a surrogate pair and "x" cannot complete it, so the string has
    // no exact UTF-8 form. The test asks only that the result parses, not what replaces the lone
    // half.
    server.flow = QString(QChar(0xD800)) + QStringLiteral("x");
    const auto built = XrayConfigurationBuilder::build(server, activation());
    ASSERT_TRUE(built.ok());
    json parsed;
    EXPECT_NO_THROW(parsed = json::parse(built.value().toStdString()));
}

TEST(XrayConfigurationBuilder, PassesTheWritersOwnErrorOnAsAValue)
{
    // Calls serialize() directly with a raw std::string, as QString input is converted to UTF-8
    // before it reaches the writer. The bytes 0xFF and 0xFE never occur in valid UTF-8, so dumping
    // this one-member object has to fail.
    const json invalidUtf8 { { "flow", std::string("\xff\xfe") } };
    const auto written = XrayConfigurationBuilder::serialize(invalidUtf8);
    ASSERT_FALSE(written.ok());
    // Has to hold before the next line, where std::get would throw on another alternative.
    ASSERT_TRUE(std::holds_alternative<PlatformError>(written.error()));
    const PlatformError &error = std::get<PlatformError>(written.error());
    EXPECT_EQ(error.domain, QStringLiteral("nlohmann.json"));
    EXPECT_EQ(error.code, 316); // the writer's "invalid UTF-8 byte"
    EXPECT_FALSE(localizedDescription(written.error()).isEmpty());
}

TEST(XrayConfigurationError, HasADomainOfItsOwnForLogsAndReports)
{
    const XrayBuildFailure failure = XrayConfigurationError::encodingFailed;
    const PlatformError error = asPlatformError(failure);
    EXPECT_EQ(error.domain, QStringLiteral("QuillonIos.XrayConfigurationError"));
    EXPECT_EQ(error.code, 0);
    // Its error code in traces is "xray_error".
    EXPECT_TRUE(error.localizedDescription.toLower().contains(QStringLiteral("xray")));
    // Equal values must hash alike, and the call compiles only while std::hash accepts this type.
    EXPECT_EQ(std::hash<XrayConfigurationError>()(XrayConfigurationError::encodingFailed),
        std::hash<XrayConfigurationError>()(XrayConfigurationError::encodingFailed));
}

} // namespace
