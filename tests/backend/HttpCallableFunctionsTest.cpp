#include "platform/linux/HttpCallableFunctions.h"
#include "platform/linux/CallableProtocol.h"

#include "backend/FirebaseService.h"
#include "backend/LoopbackBackend.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeRemoteConfig.h"
#include "fakes/FakeSystemInformation.h"
#include "fakes/RecordingAnalyticsLogger.h"
#include "fakes/RecordingCrashReporter.h"
#include "support/ConsoleCapture.h"
#include "support/RunTask.h"

#include <QJsonArray>
#include <QNetworkReply>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kRegion = QStringLiteral("asia-southeast1");

class HttpCallable : public ::testing::Test {
protected:
    QCoro::Task<CallableCompletion> start(
        const QString &name, const QJsonValue &payload = QJsonObject {})
    {
        return functions.functions(kRegion)->httpsCallable(name)->call(payload);
    }

    CallableCompletion call(const QString &name, const QJsonValue &payload = QJsonObject {})
    {
        return test::runTask(start(name, payload)).value_or(CallableCompletion {});
    }

    LoopbackBackend loopback;
    FakeClock clock;
    HttpCallableFunctions functions { loopback.app, clock };
};

TEST_F(HttpCallable, SendsThePayloadInTheEnvelopeToTheFunctionsPath)
{
    const QJsonObject payload { { "deviceId", "abc" },
        { "deviceMetadata", QJsonObject { { "platform", "macos" } } } };
    const CallableCompletion completion = call(QStringLiteral("getDeviceActivation"), payload);

    ASSERT_FALSE(completion.error) << qPrintable(completion.error->localizedDescription);
    ASSERT_TRUE(completion.result);
    EXPECT_EQ(completion.result->data.toObject().value("serverId"), "sg-1");
    ASSERT_EQ(loopback.backend.requests().size(), 1);
    const DevBackend::Request &request = loopback.backend.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, QStringLiteral("/quillon-demo/asia-southeast1/getDeviceActivation"));
    EXPECT_TRUE(request.header("Content-Type").startsWith("application/json"));
    EXPECT_EQ(QJsonDocument::fromJson(request.body).object(), QJsonObject({ { "data", payload } }));
}

TEST(CallableUrl, UsesThePublicHostOrTheLocalOrigin)
{
    BackendConfig config;
    config.projectId = QStringLiteral("proj");
    EXPECT_EQ(CallableProtocol::functionUrl(config, kRegion, "getVpnServers").toString(),
        "https://asia-southeast1-proj.cloudfunctions.net/getVpnServers");
    config.functionsOrigin = QUrl(QStringLiteral("http://127.0.0.1:5001"));
    EXPECT_EQ(CallableProtocol::functionUrl(config, kRegion, "getVpnServers").toString(),
        "http://127.0.0.1:5001/proj/asia-southeast1/getVpnServers");
    EXPECT_EQ(CallableProtocol::functionUrl(config, kRegion, "a/b?c").toString(QUrl::FullyEncoded),
        "http://127.0.0.1:5001/proj/asia-southeast1/a%2Fb%3Fc");
}

struct AnswerCase {
    const char *label;
    DevBackend::Fault fault;
    std::optional<FunctionsErrorCode> code; // nothing: a result is expected
    QString description; // or the result's data, compact
};

DevBackend::Fault raw(int status, QByteArray body)
{
    DevBackend::Fault fault;
    fault.httpStatus = status;
    fault.rawBody = std::move(body);
    return fault;
}

DevBackend::Fault statusWord(const QString &word, const QString &message = QString(),
    std::optional<int> httpStatus = std::nullopt)
{
    DevBackend::Fault fault;
    fault.errorStatus = word;
    fault.message = message;
    fault.httpStatus = httpStatus;
    return fault;
}

class CallableAnswer : public HttpCallable, public ::testing::WithParamInterface<AnswerCase> { };

TEST_P(CallableAnswer, FollowsTheProtocol)
{
    loopback.backend.setFault(QStringLiteral("getVpnServers"), GetParam().fault);
    const CallableCompletion completion = call(QStringLiteral("getVpnServers"));

    if (!GetParam().code) {
        ASSERT_FALSE(completion.error) << qPrintable(completion.error->localizedDescription);
        ASSERT_TRUE(completion.result);
        const QByteArray data
            = QJsonDocument(QJsonArray { completion.result->data }).toJson(QJsonDocument::Compact);
        EXPECT_EQ(QString::fromUtf8(data.mid(1, data.size() - 2)), GetParam().description);
        return;
    }
    ASSERT_TRUE(completion.error);
    EXPECT_FALSE(completion.result);
    EXPECT_EQ(completion.error->domain, QStringLiteral("com.firebase.functions"));
    EXPECT_EQ(completion.error->code, static_cast<qint64>(*GetParam().code));
    EXPECT_EQ(completion.error->localizedDescription, GetParam().description);
}

using C = FunctionsErrorCode;

INSTANTIATE_TEST_SUITE_P(StatusWords, CallableAnswer,
    ::testing::Values(AnswerCase { "CANCELLED", statusWord("CANCELLED", "m"), C::cancelled, "m" },
        AnswerCase { "UNKNOWN", statusWord("UNKNOWN", "m"), C::unknown, "m" },
        AnswerCase {
            "INVALID_ARGUMENT", statusWord("INVALID_ARGUMENT", "m"), C::invalidArgument, "m" },
        AnswerCase {
            "DEADLINE_EXCEEDED", statusWord("DEADLINE_EXCEEDED", "m"), C::deadlineExceeded, "m" },
        AnswerCase { "NOT_FOUND", statusWord("NOT_FOUND", "m"), C::notFound, "m" },
        AnswerCase { "ALREADY_EXISTS", statusWord("ALREADY_EXISTS", "m"), C::alreadyExists, "m" },
        AnswerCase {
            "PERMISSION_DENIED", statusWord("PERMISSION_DENIED", "m"), C::permissionDenied, "m" },
        AnswerCase { "RESOURCE_EXHAUSTED", statusWord("RESOURCE_EXHAUSTED", "m"),
            C::resourceExhausted, "m" },
        AnswerCase { "FAILED_PRECONDITION", statusWord("FAILED_PRECONDITION", "m"),
            C::failedPrecondition, "m" },
        AnswerCase { "ABORTED", statusWord("ABORTED", "m"), C::aborted, "m" },
        AnswerCase { "OUT_OF_RANGE", statusWord("OUT_OF_RANGE", "m"), C::outOfRange, "m" },
        AnswerCase { "UNIMPLEMENTED", statusWord("UNIMPLEMENTED", "m"), C::unimplemented, "m" },
        AnswerCase { "INTERNAL", statusWord("INTERNAL", "m"), C::internal, "m" },
        AnswerCase { "UNAVAILABLE", statusWord("UNAVAILABLE", "m"), C::unavailable, "m" },
        AnswerCase { "DATA_LOSS", statusWord("DATA_LOSS", "m"), C::dataLoss, "m" },
        AnswerCase {
            "UNAUTHENTICATED", statusWord("UNAUTHENTICATED", "m"), C::unauthenticated, "m" },
        AnswerCase { "wordWithoutMessage", statusWord("NOT_FOUND"), C::notFound, "not found" },
        AnswerCase { "wordBeatsHttpStatus", statusWord("NOT_FOUND", "m", 500), C::notFound, "m" },
        AnswerCase {
            "wordOnSuccessStatus", statusWord("UNAVAILABLE", "m", 200), C::unavailable, "m" },
        AnswerCase { "unknownWord", statusWord("TEAPOT", "m", 418), C::internal, "internal" }),
    [](const auto &info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(HttpStatuses, CallableAnswer,
    ::testing::Values(
        AnswerCase { "s400", raw(400, R"({"error":{"message":"m"}})"), C::invalidArgument, "m" },
        AnswerCase { "s401", raw(401, R"({"error":{"message":"m"}})"), C::unauthenticated, "m" },
        AnswerCase { "s403", raw(403, R"({"error":{"message":"m"}})"), C::permissionDenied, "m" },
        AnswerCase { "s404", raw(404, "Not Found"), C::notFound, "not found" },
        AnswerCase { "s409", raw(409, "{}"), C::aborted, "aborted" },
        AnswerCase { "s429", raw(429, "{}"), C::resourceExhausted, "resource exhausted" },
        AnswerCase { "s499", raw(499, "{}"), C::cancelled, "cancelled" },
        AnswerCase { "s500EmptyBody", raw(500, ""), C::internal, "internal" },
        AnswerCase { "s501", raw(501, "{}"), C::unimplemented, "unimplemented" },
        AnswerCase { "s503", raw(503, "{}"), C::unavailable, "unavailable" },
        AnswerCase { "s504", raw(504, "{}"), C::deadlineExceeded, "deadline exceeded" },
        AnswerCase { "s418", raw(418, "{}"), C::unknown, "unknown" },
        AnswerCase { "s502", raw(502, "<html>bad gateway</html>"), C::unknown, "unknown" }),
    [](const auto &info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(Bodies, CallableAnswer,
    ::testing::Values(AnswerCase { "notJson", raw(200, "surely not json"), C::internal,
                          "Response is not valid JSON object." },
        AnswerCase {
            "jsonArray", raw(200, "[1,2]"), C::internal, "Response is not valid JSON object." },
        AnswerCase { "noResult", raw(200, R"({"other":1})"), C::internal,
            "Response is missing data field." },
        AnswerCase { "errorNotAnObject", raw(200, R"({"error":"x"})"), C::internal,
            "Response is missing data field." },
        AnswerCase { "tooLarge",
            raw(200, R"({"result":")" + QByteArray(5 * 1024 * 1024, 'x') + R"("})"), C::internal,
            "Response is too large." },
        AnswerCase { "nullResult", raw(200, R"({"result":null})"), std::nullopt, "null" },
        AnswerCase { "arrayResult", raw(200, R"({"result":[1,"a"]})"), std::nullopt, R"([1,"a"])" },
        AnswerCase { "legacyData", raw(200, R"({"data":{"a":1}})"), std::nullopt, R"({"a":1})" },
        AnswerCase { "resultBeforeData", raw(200, R"({"data":1,"result":2})"), std::nullopt, "2" },
        // Integers the protocol wraps, wherever they stand, and other typed objects as they are.
        AnswerCase { "wrappedIntegers",
            raw(200,
                R"({"result":{"port":{"@type":"type.googleapis.com/google.protobuf.Int64Value",)"
                R"("value":"-9007199254740993"},"list":[{"@type":)"
                R"("type.googleapis.com/google.protobuf.UInt64Value","value":"443"}],)"
                R"("other":{"@type":"x","value":"1"}}})"),
            std::nullopt,
            R"({"list":[443],"other":{"@type":"x","value":"1"},"port":-9007199254740993})" },
        AnswerCase { "wrappedNoInteger",
            raw(200,
                R"({"result":[{"@type":"type.googleapis.com/google.protobuf.Int64Value",)"
                R"("value":"12a"}]})"),
            C::internal, "Data cannot be decoded from JSON." }),
    [](const auto &info) { return std::string(info.param.label); });

// The time-out's wait ends with the request: nothing waits on the clock once the answer is in,
// whether the answer was a success, an error status or a broken connection.
TEST_F(HttpCallable, TheTimeOutEndsWithItsRequest)
{
    EXPECT_FALSE(
        call(QStringLiteral("getDeviceActivation"), QJsonObject { { "deviceId", "a" } }).error);
    loopback.backend.setFault(QStringLiteral("getVpnServers"),
        raw(400, R"({"error":{"status":"INVALID_ARGUMENT","message":"m"}})"));
    EXPECT_TRUE(call(QStringLiteral("getVpnServers")).error);
    test::drainEvents();
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(HttpCallable, ErrorDetailsTravelInTheErrorsInformation)
{
    loopback.backend.setFault(QStringLiteral("getVpnServers"),
        raw(400,
            R"({"error":{"status":"INVALID_ARGUMENT","message":"m","details":{"field":"x"}}})"));
    const CallableCompletion completion = call(QStringLiteral("getVpnServers"));
    ASSERT_TRUE(completion.error);
    EXPECT_EQ(completion.error->userInfo.value("details").toMap().value("field"), "x");
}

TEST_F(HttpCallable, AnAnswerSlowerThanSeventySecondsEndsInDeadlineExceeded)
{
    DevBackend::Fault slow;
    slow.delayMs = 600'000; // never within the test
    loopback.backend.setFault(QStringLiteral("getVpnServers"), slow);
    std::optional<CallableCompletion> completion;
    // then() awaits the task it was called on: both stay alive until the end.
    auto task = start(QStringLiteral("getVpnServers"));
    auto watcher = task.then([&](CallableCompletion c) { completion = c; });
    ASSERT_TRUE(test::spinUntil([&] { return !loopback.backend.requests().isEmpty(); }));

    clock.advance(69'999ms);
    EXPECT_FALSE(completion);
    clock.advance(1ms);
    ASSERT_TRUE(test::spinUntil([&] { return completion.has_value(); }));
    ASSERT_TRUE(completion->error);
    EXPECT_EQ(completion->error->domain, QStringLiteral("com.firebase.functions"));
    EXPECT_EQ(completion->error->code, 4);
    EXPECT_EQ(completion->error->localizedDescription, QStringLiteral("deadline exceeded"));
}

TEST_F(HttpCallable, TheTimeOutCanBeShortened)
{
    functions.setTimeout(2s);
    DevBackend::Fault slow;
    slow.delayMs = 600'000;
    loopback.backend.setFault(QStringLiteral("getDeviceActivation"), slow);
    std::optional<CallableCompletion> completion;
    auto task = start(QStringLiteral("getDeviceActivation"), QJsonObject { { "deviceId", "x" } });
    auto watcher = task.then([&](CallableCompletion c) { completion = c; });
    clock.advance(2s);
    ASSERT_TRUE(test::spinUntil([&] { return completion.has_value(); }));
    ASSERT_TRUE(completion->error);
    EXPECT_EQ(completion->error->code, 4);
}

TEST_F(HttpCallable, TransportFailuresPassThroughInTheirOwnDomain)
{
    BackendConfig config = loopback.config();
    config.functionsOrigin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    loopback.app.configureWith(config);
    const CallableCompletion completion = call(QStringLiteral("getVpnServers"));
    ASSERT_TRUE(completion.error);
    EXPECT_EQ(completion.error->domain, HttpCallableFunctions::networkErrorDomain());
    EXPECT_EQ(completion.error->code, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(completion.error->localizedDescription,
        QStringLiteral("Network error: Connection refused"));
}

// A function that answers with a redirect: the call fails with that status, and neither the
// payload nor anything else goes on to the address it names.
TEST(HttpCallableRedirect, IsAnAnswerNotAWayOn)
{
    RedirectingServer server;
    ResourceBackendApp app { QStringList() };
    BackendConfig config;
    config.projectId = QStringLiteral("quillon-demo");
    config.apiKey = QStringLiteral("key");
    config.appId = QStringLiteral("app");
    config.functionsOrigin = server.origin();
    app.configureWith(config);
    FakeClock clock;
    HttpCallableFunctions functions { app, clock };

    const CallableCompletion completion = test::runTask(
        functions.functions(kRegion)
            ->httpsCallable(QStringLiteral("getDeviceActivation"))
            ->call(QJsonObject {
                { "deviceId", "abc" } })).value_or(CallableCompletion {});

    ASSERT_TRUE(completion.error);
    EXPECT_EQ(completion.error->domain, QStringLiteral("com.firebase.functions"));
    test::drainEvents();
    EXPECT_EQ(server.reachedElsewhere, 0);
}

TEST(HttpCallableUnconfigured, FailsEveryCallLaterSayingTheBackendIsNotConfigured)
{
    ResourceBackendApp app { QStringList() };
    FakeClock clock;
    HttpCallableFunctions functions(app, clock);
    auto task = functions.functions(kRegion)->httpsCallable("getVpnServers")->call(QJsonObject {});
    EXPECT_FALSE(task.isReady()); // never inline
    const auto completion = test::runTask(std::move(task));
    ASSERT_TRUE(completion && completion->error);
    EXPECT_EQ(completion->error->domain, QStringLiteral("com.firebase.functions"));
    EXPECT_EQ(completion->error->code, static_cast<qint64>(FunctionsErrorCode::failedPrecondition));
    EXPECT_TRUE(completion->error->localizedDescription.contains("not configured"));
}

// The gateway over the real protocol: the lines and the mapping for answers the backend should
// never give.
class GatewayOverHttp : public HttpCallable {
protected:
    ConsoleCapture console;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    FakeRemoteConfig remoteConfig;
    FakeSystemInformation system;
    FirebaseService service { functions, remoteConfig, system, { analytics, clock }, crashes };
};

TEST_F(GatewayOverHttp, StartupRequestsReachTheBackendAndItsServers)
{
    const auto activation
        = test::runTask(service.getDeviceActivation(QStringLiteral("0123456789abcdef")));
    ASSERT_TRUE(activation && activation->ok());
    ASSERT_TRUE(activation->value());
    EXPECT_EQ(activation->value()->serverId, QStringLiteral("sg-1"));

    const auto servers = test::runTask(service.getVpnServers());
    ASSERT_TRUE(servers && servers->ok());
    ASSERT_EQ(servers->value().size(), 4);
    for (const VpnServer &server : servers->value()) {
        EXPECT_EQ(server.port, loopback.backend.serverPort(server.id)) << qPrintable(server.id);
        EXPECT_NE(server.port, 0);
    }
    for (const QString &line : console.lines()) {
        EXPECT_FALSE(line.contains(activation->value()->vpnUserId)) << qPrintable(line);
    }
    EXPECT_EQ(analytics.traces("cloud_function_call").size(), 2);
}

TEST_F(GatewayOverHttp, AnErrorStatusBecomesTheCallableError)
{
    loopback.backend.setFault(QStringLiteral("getDeviceActivation"),
        statusWord(
            QStringLiteral("UNAVAILABLE"), QStringLiteral("The service is unavailable."), 503));
    const auto result = test::runTask(service.getDeviceActivation(QStringLiteral("0123456789")));
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error(),
        BackendFailure(FirebaseServiceError::callableError("14", "The service is unavailable.")));
    EXPECT_TRUE(console.lines().last().startsWith(
        "CF <- getDeviceActivation failure durationMs=0 domain=com.firebase.functions code=14 "
        "message=The service is unavailable."));
}

TEST_F(GatewayOverHttp, AServerListWithOneMalformedEntryFailsWhole)
{
    loopback.backend.setFault(
        QStringLiteral("getVpnServers"), raw(200, R"({"result":{"servers":[{"id":"a"}]}})"));
    const auto result = test::runTask(service.getVpnServers());
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(
        std::get<PlatformError>(result->error()).domain, QStringLiteral("QuillonIos.CodingError"));
}

} // namespace
