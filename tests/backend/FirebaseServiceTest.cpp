/*
 * Tests FirebaseService against fakes for its collaborators and compares what leaves it: the
 * returned result, the payload sent, the console lines, the analytics traces and the crash
 * reports. A test either scripts an answer before the call or starts the task, moves the fake
 * clock and then completes the waiting call, which makes durations exact. Callable failures come
 * back to the caller as errors, while remote configuration failures show up only in traces and
 * crash reports. Parameterised suites cover the device metadata, the mapping of call failures and
 * the outcomes of a fetch.
 */
#include "backend/FirebaseService.h"

#include "fakes/FakeCallableFunctions.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeRemoteConfig.h"
#include "fakes/FakeSystemInformation.h"
#include "fakes/RecordingAnalyticsLogger.h"
#include "fakes/RecordingCrashReporter.h"
#include "support/ConsoleCapture.h"
#include "support/RunTask.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// 32 characters long, which the expected console line repeats as length=32 together with the first
// six characters, 012345.
const QString kDeviceId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kVpnUserId = QStringLiteral("7f1c2d3e-aaaa-4bbb-8ccc-123456789abc");

// A complete server entry that the decoder accepts. Tests start from it and spoil one field, so a
// failure can be traced to that field alone. The id also shows in the name, as in "Server b".
QJsonObject serverJson(const QString &id)
{
    return QJsonObject { { "id", id }, { "name", "Server " + id }, { "address", "127.0.0.1" },
        { "port", 443 }, { "domain", "www.example.com" }, { "publicKey", "pk" },
        { "shortId", "ab" }, { "fingerprint", "chrome" }, { "flow", "xtls-rprx-vision" },
        { "network", "tcp" }, { "security", "reality" }, { "encryption", "none" } };
}

// The text a FirebaseServiceError of the invalidResponse kind shows to the outside. The number in
// it is the error's code, 1, and the specific reason given to invalidResponse does not appear.
const QString kGenericInvalidResponse = QStringLiteral(
    "The operation couldn’t be completed. (QuillonIos.FirebaseServiceError error 1.)");

// Shared by the plain tests and, through inheritance, by the parameterised suites for call
// failures and fetch outcomes. Telemetry gets the fake clock, so a duration in a trace or console
// line is exactly what the test advanced between start and completion.
class FirebaseServiceTest : public ::testing::Test {
protected:
    // Returns the single trace of that name. If there is none, value(0) yields an empty map, so
    // the checks that follow fail normally instead of reading out of range.
    QVariantMap onlyTrace(const QString &name)
    {
        const QList<QVariantMap> traces = analytics.traces(name);
        EXPECT_EQ(traces.size(), 1) << qPrintable(name);
        return traces.value(0);
    }

    ConsoleCapture console;
    FakeClock clock;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    FakeCallableFunctions functions;
    FakeRemoteConfig remoteConfig;
    FakeSystemInformation system;
    // Has to stay the last member: its initialiser uses the fakes declared above, and it is
    // destroyed before them.
    FirebaseService service { functions, remoteConfig, system, Telemetry { analytics, clock },
        crashes };
};

TEST_F(FirebaseServiceTest, DeviceRequestSendsTheDeviceAndWritesItsLinesWithoutTheCredential)
{
    // The task is kept rather than run to its end, so that time can pass while the call is still
    // waiting. Draining the events first lets the request reach the fake, which the waiting count
    // confirms.
    auto task = service.getDeviceActivation(kDeviceId);
    test::drainEvents();
    ASSERT_EQ(functions.waitingCount(), 1);
    clock.advance(250ms);
    // The identity stands at the top level and again inside extra, to prove that it is removed
    // from the console at depth. The expected line keeps extra as an empty object.
    functions.completeNext(QStringLiteral("getDeviceActivation"),
        CallableCompletion::success(QJsonObject { { "vpnUserId", kVpnUserId },
            { "serverId", "sg-1" }, { "extra", QJsonObject { { "vpnUserId", kVpnUserId } } } }));
    const auto result = test::runTask(std::move(task));

    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value(), (DeviceActivation { kVpnUserId, QStringLiteral("sg-1") }));

    ASSERT_EQ(functions.calls().size(), 1);
    const FakeCallableFunctions::Call &call = functions.calls().first();
    EXPECT_EQ(call.region, QStringLiteral("asia-southeast1"));
    EXPECT_EQ(call.name, QStringLiteral("getDeviceActivation"));
    // The platform and model are fixed values, which is why macos stands beside a Linux system
    // name. The other values come from the fake system information, which this test leaves
    // untouched.
    const QJsonObject expectedMetadata { { "platform", "macos" },
        { "osVersion", "Debian GNU/Linux 12 (bookworm)" }, { "appVersion", "1.2.3" },
        { "appBuild", "45" }, { "deviceModel", "Mac" }, { "deviceName", "Test Host" } };
    EXPECT_EQ(call.payload,
        QJsonValue(
            QJsonObject { { "deviceId", kDeviceId }, { "deviceMetadata", expectedMetadata } }));

    // The request line names the payload's keys without their values. The response is printed as
    // compact JSON with its keys sorted, as QJsonObject keeps them, so the text can be compared
    // exactly.
    EXPECT_EQ(console.lines(),
        QStringList({ "Device id prepared length=32 prefix=012345",
            R"(CF -> getDeviceActivation payloadKeys=["deviceId", "deviceMetadata"])",
            R"(CF <- getDeviceActivation success durationMs=250 response={"extra":{},"serverId":"sg-1"})" }));

    const QVariantMap trace = onlyTrace(QStringLiteral("cloud_function_call"));
    EXPECT_EQ(trace.value("function_name"), "getDeviceActivation");
    EXPECT_EQ(trace.value("region"), "asia-southeast1");
    EXPECT_EQ(trace.value("status"), "success");
    EXPECT_EQ(trace.value("duration_ms").toLongLong(), 250);
    // On success the key is absent altogether, not present with an empty value.
    EXPECT_FALSE(trace.contains("error_code"));
}

TEST_F(FirebaseServiceTest, ShortDeviceIdIsLoggedWhole)
{
    // The prefix takes at most six characters, so an id of three is printed whole and nothing is
    // padded. The empty answer is enough here because only the first line matters.
    functions.script(
        QStringLiteral("getDeviceActivation"), CallableCompletion::success(QJsonObject {}));
    const auto result = test::runTask(service.getDeviceActivation(QStringLiteral("abc")));
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(console.lines().value(0), "Device id prepared length=3 prefix=abc");
}

// An answer without a usable identity, or no data at all, is no session and no failure.
TEST_F(FirebaseServiceTest, DeviceAnswerWithoutIdentityGivesNoneAndReportsSuccess)
{
    for (const QJsonValue &data : { QJsonValue(QJsonObject {}), QJsonValue(QJsonValue::Null) }) {
        functions.script(QStringLiteral("getDeviceActivation"), CallableCompletion::success(data));
        const auto result = test::runTask(service.getDeviceActivation(kDeviceId));
        ASSERT_TRUE(result && result->ok());
        // Two levels are involved: the result is ok, and the optional inside it is empty. A caller
        // must therefore check both before it uses an activation.
        EXPECT_EQ(result->value(), std::nullopt);
    }
    const QList<QVariantMap> traces = analytics.traces(QStringLiteral("cloud_function_call"));
    ASSERT_EQ(traces.size(), 2);
    for (const QVariantMap &trace : traces) {
        EXPECT_EQ(trace.value("status"), "success");
    }
    EXPECT_TRUE(console.lines().last().endsWith(" response=null"))
        << qPrintable(console.lines().last());
}

// One combination of bundle information and host name, with the full metadata expected from it.
// The label becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
struct MetadataCase {
    const char *label;
    QVariantMap info;
    // No host name and an empty one are separate inputs. Both are expected to fall back to the
    // device name "Mac".
    std::optional<QString> hostName;
    QJsonObject expected;
};

class DeviceMetadata : public ::testing::TestWithParam<MetadataCase> { };

// The payload is compared as a whole, so a key that should have been left out fails the test just
// as a missing one does. getVpnServers serves here because its payload carries nothing but the
// metadata.
TEST_P(DeviceMetadata, KeysFollowWhatTheBundleAndHostReport)
{
    FakeClock clock;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    FakeCallableFunctions functions;
    FakeRemoteConfig remoteConfig;
    FakeSystemInformation system;
    // The fake is filled before the service is built, so the result does not depend on when the
    // service reads these values.
    system.info = GetParam().info;
    system.hostName = GetParam().hostName;
    system.osVersion = QStringLiteral("Fedora Linux 40");
    FirebaseService service(functions, remoteConfig, system, { analytics, clock }, crashes);
    functions.script(QStringLiteral("getVpnServers"),
        CallableCompletion::success(QJsonObject { { "servers", QJsonArray {} } }));
    ConsoleCapture console;

    ASSERT_TRUE(test::runTask(service.getVpnServers()));
    ASSERT_EQ(functions.calls().size(), 1);
    EXPECT_EQ(functions.calls().first().payload,
        QJsonValue(QJsonObject { { "deviceMetadata", GetParam().expected } }));
}

// Builds the expected metadata from the keys that every case shares, plus the ones given.
// osVersion has to match the value the test sets on the fake system.
QJsonObject metadata(std::initializer_list<std::pair<QString, QJsonValue>> extra)
{
    QJsonObject object { { "platform", "macos" }, { "osVersion", "Fedora Linux 40" },
        { "deviceModel", "Mac" } };
    for (const auto &[key, value] : extra) {
        object.insert(key, value);
    }
    return object;
}

const QString kShort = QStringLiteral("CFBundleShortVersionString");
const QString kBuild = QStringLiteral("CFBundleVersion");

// The notText case holds a number and a list where texts belong. QVariant would turn the number 2
// into "2", but the expectation is that both keys are left out, so the type is checked and not
// converted. The onlyBuild case shows that each of the two keys is decided on its own.
INSTANTIATE_TEST_SUITE_P(Bundle, DeviceMetadata,
    ::testing::Values(
        MetadataCase { "both", { { kShort, "2.0" }, { kBuild, "7" } }, QStringLiteral("Office"),
            metadata(
                { { "appVersion", "2.0" }, { "appBuild", "7" }, { "deviceName", "Office" } }) },
        MetadataCase {
            "neither", {}, QStringLiteral("Office"), metadata({ { "deviceName", "Office" } }) },
        MetadataCase { "notText", { { kShort, 2 }, { kBuild, QStringList { "7" } } },
            QStringLiteral("Office"), metadata({ { "deviceName", "Office" } }) },
        MetadataCase { "onlyBuild", { { kBuild, "7" } }, QStringLiteral("Office"),
            metadata({ { "appBuild", "7" }, { "deviceName", "Office" } }) },
        MetadataCase { "noHost", {}, std::nullopt, metadata({ { "deviceName", "Mac" } }) },
        MetadataCase { "emptyHost", {}, QString(), metadata({ { "deviceName", "Mac" } }) }),
    [](const auto &info) { return std::string(info.param.label); });

// An answer from the callable and the three places where its failure shows: the error returned,
// the last console line and the error_code of the trace.
struct FailureCase {
    const char *label;
    CallableCompletion completion;
    BackendFailure expected;
    QString expectedLine;
    QString expectedErrorCode;
};

class CallFailure : public FirebaseServiceTest,
                    public ::testing::WithParamInterface<FailureCase> { };

TEST_P(CallFailure, IsMappedTracedAndLogged)
{
    // The clock moves right after the call, with no events handled in between, and the full 1500
    // ms are still expected. The start time must therefore be taken before the task first waits.
    auto task = service.getDeviceActivation(kDeviceId);
    clock.advance(1500ms);
    functions.completeNext(QStringLiteral("getDeviceActivation"), GetParam().completion);
    const auto result = test::runTask(std::move(task));

    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error(), GetParam().expected);
    // Only errors from a foreign domain come back as a PlatformError. Failures turned into a
    // FirebaseServiceError skip this check, and the comparison above covers them.
    if (const auto *platform = std::get_if<PlatformError>(&result->error())) {
        EXPECT_EQ(platform->localizedDescription,
            GetParam().completion.error->localizedDescription); // passed on unchanged
    }
    EXPECT_EQ(console.lines().last(), GetParam().expectedLine);
    const QVariantMap trace = onlyTrace(QStringLiteral("cloud_function_call"));
    EXPECT_EQ(trace.value("status"), "failed");
    EXPECT_EQ(trace.value("error_code"), GetParam().expectedErrorCode);
    EXPECT_EQ(trace.value("duration_ms").toLongLong(), 1500);
}

const QString kFunctions = QStringLiteral("com.firebase.functions");

// The domain decides the type. An error from the functions domain becomes a callableError with its
// code as text, so 5 turns into "5", while another domain passes through untouched. The console
// line shows the original domain and code even where the error was converted. Code 14 and the
// QtNetwork error are traced as network_error, the rest as unknown. A completion with neither
// result nor error counts as an invalid response.
INSTANTIATE_TEST_SUITE_P(Failures, CallFailure,
    ::testing::Values(
        FailureCase { "clientError",
            CallableCompletion::failure(PlatformError(kFunctions, 5, "No such device.")),
            FirebaseServiceError::callableError("5", "No such device."),
            "CF <- getDeviceActivation failure durationMs=1500 domain=com.firebase.functions "
            "code=5 message=No such device.",
            "unknown" },
        FailureCase { "clientNetworkError",
            CallableCompletion::failure(PlatformError(kFunctions, 14, "Network is unreachable")),
            FirebaseServiceError::callableError("14", "Network is unreachable"),
            "CF <- getDeviceActivation failure durationMs=1500 domain=com.firebase.functions "
            "code=14 message=Network is unreachable",
            "network_error" },
        FailureCase { "otherDomain",
            CallableCompletion::failure(
                PlatformError("QtNetwork.NetworkError", 1, "Network error: Connection refused")),
            PlatformError("QtNetwork.NetworkError", 1, "Network error: Connection refused"),
            "CF <- getDeviceActivation failure durationMs=1500 domain=QtNetwork.NetworkError "
            "code=1 message=Network error: Connection refused",
            "network_error" },
        FailureCase { "neitherResultNorError", CallableCompletion {},
            FirebaseServiceError::invalidResponse("Callable returned no result."),
            "CF <- getDeviceActivation failure durationMs=1500 "
            "domain=QuillonIos.FirebaseServiceError code=1 message="
                + kGenericInvalidResponse,
            "unknown" }),
    [](const auto &info) { return std::string(info.param.label); });

// The trace was stopped as a success before the data turned out unusable; only the line and the
// error say otherwise.
TEST_F(FirebaseServiceTest, ResultThatIsNoObjectFailsAfterReportingSuccess)
{
    functions.script(
        QStringLiteral("getDeviceActivation"), CallableCompletion::success(QJsonArray { 1, 2 }));
    const auto result = test::runTask(service.getDeviceActivation(kDeviceId));

    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error(),
        BackendFailure(
            FirebaseServiceError::invalidResponse("Callable result was not an object.")));
    const QStringList lines = console.linesStartingWith(QStringLiteral("CF <- "));
    // One call writes two closing lines here, success first and then failure. Both give 0 ms
    // because the clock never moves. The failure line has the generic text, so the reason about
    // the object is found only in the returned error.
    EXPECT_EQ(lines,
        QStringList({ "CF <- getDeviceActivation success durationMs=0 response=[1,2]",
            "CF <- getDeviceActivation failure durationMs=0 domain=QuillonIos.FirebaseServiceError "
            "code=1 message="
                + kGenericInvalidResponse }));
    const QVariantMap trace = onlyTrace(QStringLiteral("cloud_function_call"));
    EXPECT_EQ(trace.value("status"), "success");
    EXPECT_FALSE(trace.contains("error_code"));
}

TEST_F(FirebaseServiceTest, ServerListKeepsTheOrderReceived)
{
    // The ids are deliberately out of alphabetical order; a sort anywhere on the way would show as
    // a, b, c.
    functions.script(QStringLiteral("getVpnServers"),
        CallableCompletion::success(QJsonObject {
            { "servers", QJsonArray { serverJson("b"), serverJson("a"), serverJson("c") } } }));
    const auto result = test::runTask(service.getVpnServers());
    ASSERT_TRUE(result && result->ok());
    QStringList ids;
    for (const VpnServer &server : result->value()) {
        ids.append(server.id);
    }
    EXPECT_EQ(ids, QStringList({ "b", "a", "c" }));
    EXPECT_EQ(result->value().first().port, 443);
    EXPECT_EQ(console.linesStartingWith("CF -> "),
        QStringList({ R"(CF -> getVpnServers payloadKeys=["deviceMetadata"])" }));
}

// A name cut in the middle of a character (half of a surrogate pair, as a backend that cuts
// names by UTF-16 length sends "\ud83d") reads with the replacement character; the list stays.
TEST_F(FirebaseServiceTest, ANameWithHalfACharacterKeepsTheList)
{
    // Only the high half of the pair is left at the end of the name, which is not valid Unicode on
    // its own.
    QJsonObject cut = serverJson("b");
    cut.insert("name", QStringLiteral("Tokyo ") + QChar(0xD83D));
    QJsonObject whole = serverJson("c");
    whole.insert("name", QStringLiteral("Paris \\ud83d ") + QChar(0xD83D) + QChar(0xDE00));
    functions.script(QStringLiteral("getVpnServers"),
        CallableCompletion::success(
            QJsonObject { { "servers", QJsonArray { serverJson("a"), cut, whole } } }));
    const auto result = test::runTask(service.getVpnServers());
    ASSERT_TRUE(result && result->ok());
    ASSERT_EQ(result->value().size(), 3);
    // Just the lone half is replaced; the text before it stays as it was.
    EXPECT_EQ(result->value().at(1).name, QStringLiteral("Tokyo ") + QChar::ReplacementCharacter);
    EXPECT_EQ(result->value().at(2).name, whole.value("name").toString());
}

TEST_F(FirebaseServiceTest, EmptyServerListIsNoFailure)
{
    // The servers key has to be present for this to succeed. An answer of null, with no list at
    // all, is an error in the test for unreadable lists.
    functions.script(QStringLiteral("getVpnServers"),
        CallableCompletion::success(QJsonObject { { "servers", QJsonArray {} } }));
    const auto result = test::runTask(service.getVpnServers());
    ASSERT_TRUE(result && result->ok());
    EXPECT_TRUE(result->value().isEmpty());
}

// A list that does not read as servers fails as a whole, with the decoder's error; the call
// itself succeeded, so there is no failure line.
TEST_F(FirebaseServiceTest, UnreadableServerListFailsWholeWithTheDecodingError)
{
    QJsonObject malformed = serverJson("b");
    malformed.remove("publicKey");
    // Three ways to be unreadable: one bad entry beside a good one, no data at all, and a text
    // where the list belongs. The first shows that the good entry is not returned by itself.
    const QList<QJsonValue> answers {
        QJsonObject { { "servers", QJsonArray { serverJson("a"), malformed } } },
        QJsonValue(QJsonValue::Null), QJsonObject { { "servers", "none" } }
    };
    for (const QJsonValue &answer : answers) {
        functions.script(QStringLiteral("getVpnServers"), CallableCompletion::success(answer));
        const auto result = test::runTask(service.getVpnServers());
        ASSERT_TRUE(result && !result->ok());
        // The decoder's error arrives as a PlatformError, not as a FirebaseServiceError, so code
        // that handles only the latter would miss it.
        const auto *error = std::get_if<PlatformError>(&result->error());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain, QStringLiteral("QuillonIos.CodingError"));
        EXPECT_EQ(error->code, 4864);
        EXPECT_EQ(error->localizedDescription,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
        // The visible text is the same for all three answers; what went wrong in detail is kept
        // under this key.
        EXPECT_FALSE(error->userInfo.value("debugDescription").toString().isEmpty());
    }
    // The capture spans the whole loop, so this one check covers all three answers.
    EXPECT_TRUE(console.linesStartingWith(QStringLiteral("CF <- getVpnServers failure")).isEmpty());
}

TEST_F(FirebaseServiceTest, OverlappingCallsKeepTheirOwnTracesAndCloseInCompletionOrder)
{
    // The first call starts at 0 ms and the second at 100. The second is answered at 300 and the
    // first at 600, which gives durations of 200 and 600. A start time shared between calls would
    // spoil one of them.
    auto first = service.getDeviceActivation(kDeviceId);
    clock.advance(100ms);
    auto second = service.getVpnServers();
    clock.advance(200ms);
    functions.completeNext(QStringLiteral("getVpnServers"),
        CallableCompletion::success(QJsonObject { { "servers", QJsonArray {} } }));
    ASSERT_TRUE(test::runTask(std::move(second)));
    clock.advance(300ms);
    functions.completeNext(QStringLiteral("getDeviceActivation"),
        CallableCompletion::failure(PlatformError(kFunctions, 14, "unavailable")));
    // Checks only that the task ended; its result is a failure, as the last console line shows.
    ASSERT_TRUE(test::runTask(std::move(first)));

    const QStringList lines = console.linesStartingWith(QStringLiteral("CF "));
    EXPECT_EQ(lines,
        QStringList({ R"(CF -> getDeviceActivation payloadKeys=["deviceId", "deviceMetadata"])",
            R"(CF -> getVpnServers payloadKeys=["deviceMetadata"])",
            R"(CF <- getVpnServers success durationMs=200 response={"servers":[]})",
            "CF <- getDeviceActivation failure durationMs=600 domain=com.firebase.functions "
            "code=14 message=unavailable" }));
    // Traces are recorded when a call ends, so the call that started later comes first.
    const QList<QVariantMap> traces = analytics.traces(QStringLiteral("cloud_function_call"));
    ASSERT_EQ(traces.size(), 2);
    EXPECT_EQ(traces.at(0).value("function_name"), "getVpnServers");
    EXPECT_EQ(traces.at(0).value("duration_ms").toLongLong(), 200);
    EXPECT_EQ(traces.at(1).value("function_name"), "getDeviceActivation");
    EXPECT_EQ(traces.at(1).value("duration_ms").toLongLong(), 600);
}

TEST_F(FirebaseServiceTest, LongAnswersAreCutOnTheConsole)
{
    // One entry takes more than 200 characters as JSON, so a hundred of them exceed 20,000 and
    // pass the limit by far.
    QJsonArray servers;
    for (int i = 0; i < 100; ++i) {
        servers.append(serverJson(QString::number(i)));
    }
    functions.script(QStringLiteral("getVpnServers"),
        CallableCompletion::success(QJsonObject { { "servers", servers } }));
    const auto result = test::runTask(service.getVpnServers());
    ASSERT_TRUE(result && result->ok());
    // The cut affects the printed text alone; the caller still gets the full list.
    EXPECT_EQ(result->value().size(), 100);
    const QString line = console.linesStartingWith(QStringLiteral("CF <- ")).value(0);
    // The bound is for the whole line, with its prefix and the closing note about the characters
    // left out.
    EXPECT_LT(line.size(), 8200);
    EXPECT_TRUE(line.endsWith(QStringLiteral(" more characters)"))) << qPrintable(line.right(80));
}

// Remote configuration.

TEST_F(FirebaseServiceTest, RemoteConfigSettingsAndDefaultsComeBeforeEveryOperation)
{
    // Settings and defaults are applied again for the second operation and not remembered from the
    // first, so either operation can come first or be used alone.
    ASSERT_TRUE(test::runTask(service.activateCachedRemoteConfig()));
    ASSERT_TRUE(test::runTask(service.fetchRemoteConfig()));
    EXPECT_EQ(remoteConfig.operations,
        QStringList({ "setConfigSettings", "setDefaults", "activate", "setConfigSettings",
            "setDefaults", "fetchAndActivate" }));
    for (const RemoteConfigSettings &settings : remoteConfig.settingsApplied) {
        // With an interval of zero, earlier fetched values never count as fresh enough to skip a
        // fetch.
        EXPECT_EQ(settings.minimumFetchInterval, 0s);
        EXPECT_EQ(settings.fetchTimeout, 30s);
    }
    const QVariantMap expectedDefaults { { "minimum_app_version", QStringLiteral("0.0.0") },
        { "support_message", QStringLiteral("") }, { "tunnel_apps_required", false } };
    for (const QVariantMap &defaults : remoteConfig.defaultsApplied) {
        EXPECT_EQ(defaults, expectedDefaults);
        // Comparing the maps is not enough: QVariant compares numeric types by value, so a 0 would
        // equal false. The type is therefore checked separately.
        EXPECT_EQ(defaults.value("tunnel_apps_required").typeId(), QMetaType::Bool);
    }
}

TEST_F(FirebaseServiceTest, ActivationReportsWhetherValuesChanged)
{
    // Each answer pairs whether values changed with an optional error, and the answers are used up
    // in order. The first call gives activated with 1, the second no_change with 0.
    remoteConfig.activationAnswers = { { true, std::nullopt }, { false, std::nullopt } };
    ASSERT_TRUE(test::runTask(service.activateCachedRemoteConfig()));
    ASSERT_TRUE(test::runTask(service.activateCachedRemoteConfig()));
    const QList<QVariantMap> traces
        = analytics.traces(QStringLiteral("remote_config_activate_cached"));
    ASSERT_EQ(traces.size(), 2);
    EXPECT_EQ(traces.at(0).value("status"), "activated");
    EXPECT_EQ(traces.at(0).value("activated").toLongLong(), 1);
    EXPECT_EQ(traces.at(1).value("status"), "no_change");
    EXPECT_EQ(traces.at(1).value("activated").toLongLong(), 0);
    // Finding nothing new to activate is an ordinary outcome and must not be reported as an error.
    EXPECT_TRUE(crashes.errors.isEmpty());
}

TEST_F(FirebaseServiceTest, RemoteConfigFailuresEndAsTraceAndReportNeverAsFailure)
{
    const PlatformError noNetwork(QStringLiteral("com.google.remoteconfig.ErrorDomain"), 8001,
        QStringLiteral("Remote configuration fetch failed: the network is unreachable."));
    // The answer claims a change and carries an error at once. The error wins: the status is
    // failed and the trace has no activated value.
    remoteConfig.activationAnswers = { { true, noNetwork } };
    remoteConfig.fetchAnswers = { { RemoteConfigFetchAndActivateStatus::error, noNetwork } };
    // The task simply finishes and hands no error to its caller, so a start that waits for it
    // continues without a network.
    ASSERT_TRUE(test::runTask(service.activateCachedRemoteConfig()));
    ASSERT_TRUE(test::runTask(service.fetchRemoteConfig()));

    for (const QString name : { "remote_config_activate_cached", "remote_config_fetch" }) {
        const QVariantMap trace = onlyTrace(name);
        EXPECT_EQ(trace.value("status"), "failed") << qPrintable(name);
        EXPECT_EQ(trace.value("error_code"), "network_error");
        EXPECT_FALSE(trace.contains("activated"));
    }
    // One report for each operation, in the order they ran; the entry at index 1 belongs to the
    // fetch.
    ASSERT_EQ(crashes.errors.size(), 2);
    EXPECT_EQ(crashes.errors.at(1).domain, noNetwork.domain);
    EXPECT_EQ(crashes.errors.at(1).localizedDescription, noNetwork.localizedDescription);
}

// A fetch status without an accompanying error, and the trace values expected for it.
struct OutcomeCase {
    RemoteConfigFetchAndActivateStatus status;
    const char *expectedStatus;
    qint64 expectedActivated;
};

class FetchOutcome : public FirebaseServiceTest,
                     public ::testing::WithParamInterface<OutcomeCase> { };

TEST_P(FetchOutcome, MapsToTraceStatus)
{
    remoteConfig.fetchAnswers = { { GetParam().status, std::nullopt } };
    ASSERT_TRUE(test::runTask(service.fetchRemoteConfig()));
    const QVariantMap trace = onlyTrace(QStringLiteral("remote_config_fetch"));
    EXPECT_EQ(trace.value("status"), GetParam().expectedStatus);
    EXPECT_EQ(trace.value("activated").toLongLong(), GetParam().expectedActivated);
    EXPECT_TRUE(crashes.errors.isEmpty());
}

// Only values fetched from the remote count as activated. The error status without an error object
// is traced as "error", whereas a fetch that carries an error is traced as "failed" and reported.
// The last case uses a number that is expected to match no known status, so it takes the fallback
// "unknown".
INSTANTIATE_TEST_SUITE_P(Outcomes, FetchOutcome,
    ::testing::Values(OutcomeCase { RemoteConfigFetchAndActivateStatus::successFetchedFromRemote,
                          "fetched_from_remote", 1 },
        OutcomeCase { RemoteConfigFetchAndActivateStatus::successUsingPreFetchedData,
            "using_prefetched_data", 0 },
        OutcomeCase { RemoteConfigFetchAndActivateStatus::error, "error", 0 },
        OutcomeCase { static_cast<RemoteConfigFetchAndActivateStatus>(7), "unknown", 0 }));

} // namespace
