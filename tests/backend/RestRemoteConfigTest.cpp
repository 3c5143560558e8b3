#include "platform/linux/RestRemoteConfig.h"
#include "platform/linux/InstallationId.h"

#include "backend/FirebaseService.h"
#include "backend/LoopbackBackend.h"
#include "fakes/FakeCallableFunctions.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeSystemInformation.h"
#include "fakes/RecordingAnalyticsLogger.h"
#include "fakes/RecordingCrashReporter.h"
#include "support/ConsoleCapture.h"
#include "support/RunTask.h"
#include "telemetry/PerformanceMonitor.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Status = RemoteConfigFetchAndActivateStatus;

const QString kFetchPath = QStringLiteral("/v1/projects/quillon-demo/namespaces/firebase:fetch");
const QString kRegisterPath = QStringLiteral("/v1/projects/quillon-demo/installations");

class RestRemoteConfigTest : public ::testing::Test {
protected:
    RestRemoteConfigTest() { remoteConfig = makeClient(); }

    std::unique_ptr<RestRemoteConfig> makeClient()
    {
        auto client = std::make_unique<RestRemoteConfig>(loopback.app, clock, system, statePath());
        client->setConfigSettings({ 0s, 30s });
        return client;
    }

    QString statePath() const { return dir.filePath(QStringLiteral("app/remote-config.json")); }

    RemoteConfigFetchAndActivateResult fetchAndActivate()
    {
        return test::runTask(remoteConfig->fetchAndActivate())
            .value_or(RemoteConfigFetchAndActivateResult {});
    }

    RemoteConfigActivation activate()
    {
        return test::runTask(remoteConfig->activate()).value_or(RemoteConfigActivation {});
    }

    qsizetype count(const QString &path) const { return loopback.paths().count(path); }

    QTemporaryDir dir;
    LoopbackBackend loopback;
    FakeClock clock;
    FakeSystemInformation system;
    std::unique_ptr<RestRemoteConfig> remoteConfig;
};

TEST_F(RestRemoteConfigTest, FirstFetchRegistersTheInstallationAndActivatesTheValues)
{
    EXPECT_FALSE(activate().changed); // nothing fetched yet
    remoteConfig->setDefaults({ { "support_message", QString() }, { "only_default", 7 } });

    const RemoteConfigFetchAndActivateResult result = fetchAndActivate();
    EXPECT_EQ(result.status, Status::successFetchedFromRemote);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(loopback.paths(), QStringList({ kRegisterPath, kFetchPath }));
    EXPECT_TRUE(InstallationId::isValid(remoteConfig->installationId()))
        << qPrintable(remoteConfig->installationId());
    // The headers the public endpoints ask for, and the registration's and the fetch's bodies.
    const QList<DevBackend::Request> requests = loopback.backend.requests();
    ASSERT_EQ(requests.size(), 2);
    const QByteArray apiKey = loopback.config().apiKey.toUtf8();
    const QJsonObject registration = QJsonDocument::fromJson(requests[0].body).object();
    EXPECT_EQ(requests[0].header("X-Goog-Api-Key"), apiKey);
    EXPECT_TRUE(requests[0].header("Content-Type").startsWith("application/json"));
    EXPECT_EQ(registration["fid"].toString(), remoteConfig->installationId());
    EXPECT_EQ(registration["authVersion"].toString(), "FIS_v2");
    EXPECT_EQ(registration["appId"].toString(), loopback.config().appId);
    const QJsonObject fetchBody = QJsonDocument::fromJson(requests[1].body).object();
    EXPECT_EQ(requests[1].header("X-Goog-Api-Key"), apiKey);
    EXPECT_FALSE(requests[1].header("X-Goog-Firebase-Installations-Auth").isEmpty());
    EXPECT_TRUE(requests[1].header("If-None-Match").isEmpty()); // nothing fetched before
    EXPECT_EQ(fetchBody["appInstanceId"].toString(), remoteConfig->installationId());
    EXPECT_FALSE(fetchBody["appInstanceIdToken"].toString().isEmpty());
    EXPECT_EQ(fetchBody["appId"].toString(), loopback.config().appId);
    EXPECT_EQ(remoteConfig->configValue("support_message"),
        QStringLiteral("You are connected to the Quillon demo backend."));
    EXPECT_EQ(remoteConfig->configValue("tunnel_apps_required"), QStringLiteral("false"));
    EXPECT_EQ(remoteConfig->configValue("only_default"), 7);
    EXPECT_FALSE(remoteConfig->configValue("nowhere").isValid());

    // The state holds credentials: the user's alone.
    QFile state(statePath());
    ASSERT_TRUE(state.exists());
    EXPECT_EQ(state.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST_F(RestRemoteConfigTest, FetchedValuesWaitForActivation)
{
    ASSERT_EQ(
        test::runTask(remoteConfig->fetch())->outcome, RestRemoteConfig::FetchOutcome::fetched);
    EXPECT_FALSE(remoteConfig->configValue("minimum_app_version").isValid());
    EXPECT_EQ(remoteConfig->fetchedValues().value("minimum_app_version"), QStringLiteral("1.0.0"));

    EXPECT_TRUE(activate().changed);
    EXPECT_EQ(remoteConfig->configValue("minimum_app_version"), QStringLiteral("1.0.0"));
    EXPECT_FALSE(activate().changed); // already active
}

TEST_F(RestRemoteConfigTest, ALaterStartReusesTheInstallationAndSendsTheETag)
{
    ASSERT_EQ(fetchAndActivate().status, Status::successFetchedFromRemote);
    const QString installation = remoteConfig->installationId();

    remoteConfig = makeClient(); // the next start, from the state file
    EXPECT_EQ(remoteConfig->installationId(), installation);
    EXPECT_EQ(remoteConfig->configValue("minimum_app_version"), QStringLiteral("1.0.0"));
    EXPECT_FALSE(activate().changed);
    const RemoteConfigFetchAndActivateResult again = fetchAndActivate();
    EXPECT_EQ(again.status, Status::successFetchedFromRemote);
    EXPECT_FALSE(activate().changed); // the backend answered "not modified"
    EXPECT_EQ(count(kRegisterPath), 1);
    EXPECT_EQ(count(kFetchPath), 2); // a minimum interval of 0 always asks

    loopback.backend.setRemoteConfigEntries(QJsonObject { { "minimum_app_version", "2.0.0" } });
    EXPECT_EQ(fetchAndActivate().status, Status::successFetchedFromRemote);
    EXPECT_EQ(remoteConfig->configValue("minimum_app_version"), QStringLiteral("2.0.0"));
    EXPECT_FALSE(remoteConfig->configValue("support_message").isValid());
}

TEST_F(RestRemoteConfigTest, WithinTheMinimumIntervalEarlierValuesServe)
{
    remoteConfig->setConfigSettings({ 3600s, 30s });
    ASSERT_EQ(fetchAndActivate().status, Status::successFetchedFromRemote);
    clock.advance(3599s);
    EXPECT_EQ(fetchAndActivate().status, Status::successUsingPreFetchedData);
    EXPECT_EQ(count(kFetchPath), 1);
    clock.advance(1s);
    EXPECT_EQ(fetchAndActivate().status, Status::successFetchedFromRemote);
    EXPECT_EQ(count(kFetchPath), 2);
}

TEST_F(RestRemoteConfigTest, AnExpiringTokenIsRenewedAndAForgottenInstallationRegisteredAgain)
{
    ASSERT_EQ(fetchAndActivate().status, Status::successFetchedFromRemote);
    clock.advance(std::chrono::hours(24 * 7));
    ASSERT_EQ(fetchAndActivate().status, Status::successFetchedFromRemote);
    const QString renewPath
        = kRegisterPath + "/" + remoteConfig->installationId() + "/authTokens:generate";
    EXPECT_EQ(count(renewPath), 1);
    for (const DevBackend::Request &request : loopback.backend.requests()) {
        if (request.path == renewPath) {
            EXPECT_TRUE(request.header("Authorization").startsWith("FIS_v2 "));
            EXPECT_FALSE(request.header("X-Goog-Api-Key").isEmpty());
        }
    }

    // A backend that lost its installations: the renewal is refused, so register afresh.
    LoopbackBackend fresh;
    BackendConfig config = fresh.config();
    loopback.app.configureWith(config);
    clock.advance(std::chrono::hours(24 * 7));
    const QString before = remoteConfig->installationId();
    ASSERT_EQ(fetchAndActivate().status, Status::successFetchedFromRemote);
    EXPECT_EQ(fresh.backend.installationsRegistered(), 1);
    // Under a new identifier: a backend that refused the old one may refuse it again.
    EXPECT_TRUE(InstallationId::isValid(remoteConfig->installationId()));
    EXPECT_NE(remoteConfig->installationId(), before);
}

TEST_F(RestRemoteConfigTest, ABackendThatForgotTheInstallationGetsItRegisteredAgainAtOnce)
{
    ASSERT_EQ(fetchAndActivate().status, Status::successFetchedFromRemote);
    LoopbackBackend restarted; // knows no installation and no token
    loopback.app.configureWith(restarted.config());
    const RemoteConfigFetchAndActivateResult result = fetchAndActivate();
    EXPECT_EQ(result.status, Status::successFetchedFromRemote);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(restarted.backend.installationsRegistered(), 1);
}

TEST_F(RestRemoteConfigTest, AnUnreadableStateFileCountsAsNoState)
{
    QDir().mkpath(dir.filePath("app"));
    QFile state(statePath());
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.write("{ torn");
    state.close();
    remoteConfig = makeClient();
    EXPECT_EQ(fetchAndActivate().status, Status::successFetchedFromRemote);
    EXPECT_EQ(count(kRegisterPath), 1);
}

TEST_F(RestRemoteConfigTest, OverlappingFetchesShareOneRequest)
{
    std::optional<RemoteConfigFetchAndActivateResult> first;
    std::optional<RemoteConfigFetchAndActivateResult> second;
    // then() awaits the task it was called on: both stay alive until the end.
    auto firstTask = remoteConfig->fetchAndActivate();
    auto secondTask = remoteConfig->fetchAndActivate();
    auto firstWatcher = firstTask.then([&](auto r) { first = r; });
    auto secondWatcher = secondTask.then([&](auto r) { second = r; });
    ASSERT_TRUE(test::spinUntil([&] { return first && second; }));
    EXPECT_FALSE(first->error);
    EXPECT_FALSE(second->error);
    EXPECT_EQ(count(kRegisterPath), 1);
    EXPECT_EQ(count(kFetchPath), 1);
}

struct FailureCase {
    const char *label;
    QString function;
    DevBackend::Fault fault;
    qint64 code;
    const char *errorCode; // as the traces classify it
};

DevBackend::Fault status(int httpStatus)
{
    DevBackend::Fault fault;
    fault.httpStatus = httpStatus;
    fault.errorStatus = QStringLiteral("INTERNAL");
    return fault;
}

class RemoteConfigFailure : public RestRemoteConfigTest,
                            public ::testing::WithParamInterface<FailureCase> { };

TEST_P(RemoteConfigFailure, EndsInAnErrorAndKeepsTheActiveValues)
{
    ASSERT_EQ(fetchAndActivate().status, Status::successFetchedFromRemote);
    remoteConfig = makeClient();
    QFile(statePath()).remove(); // so the installation is registered again, too
    remoteConfig = makeClient();
    loopback.backend.setFault(GetParam().function, GetParam().fault);
    loopback.backend.setRemoteConfigEntries(QJsonObject { { "minimum_app_version", "9.9.9" } });

    const RemoteConfigFetchAndActivateResult result = fetchAndActivate();
    EXPECT_EQ(result.status, Status::error);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, RestRemoteConfig::errorDomain());
    EXPECT_EQ(result.error->code, GetParam().code);
    EXPECT_EQ(PerformanceMonitor::normalizedErrorCode(result.error->localizedDescription),
        GetParam().errorCode)
        << qPrintable(result.error->localizedDescription);
    EXPECT_FALSE(activate().changed);
    EXPECT_NE(remoteConfig->configValue("minimum_app_version"), QStringLiteral("9.9.9"));
}

INSTANTIATE_TEST_SUITE_P(Answers, RemoteConfigFailure,
    ::testing::Values(
        FailureCase { "fetch500", "remoteConfigFetch", status(500), 8003, "network_error" },
        FailureCase { "fetch429", "remoteConfigFetch", status(429), 8002, "network_error" },
        FailureCase { "fetchNotJson", "remoteConfigFetch",
            [] {
                DevBackend::Fault fault;
                fault.rawBody = "not json";
                return fault;
            }(),
            8003, "network_error" },
        FailureCase { "registration503", "installations", status(503), 8003, "network_error" },
        FailureCase { "fetchStateUnspecified", "remoteConfigFetch",
            [] {
                DevBackend::Fault fault;
                fault.rawBody = R"({"state":"INSTANCE_STATE_UNSPECIFIED"})";
                return fault;
            }(),
            8003, "network_error" }),
    [](const auto &info) { return std::string(info.param.label); });

// A redirect is an answer, not a way on: the API key and the installation's tokens never go to
// the address it names.
TEST_F(RestRemoteConfigTest, ARedirectFailsTheFetchAndTakesNothingElsewhere)
{
    ASSERT_EQ(fetchAndActivate().status, Status::successFetchedFromRemote);
    RedirectingServer server;
    for (const bool renewal : { false, true }) {
        BackendConfig config = loopback.config();
        (renewal ? config.installationsOrigin : config.remoteConfigOrigin) = server.origin();
        loopback.app.configureWith(config);
        if (renewal) {
            clock.advance(std::chrono::hours(24 * 7)); // the token wants renewing first
        }
        const RemoteConfigFetchAndActivateResult result = fetchAndActivate();
        EXPECT_EQ(result.status, Status::error) << (renewal ? "renewal" : "fetch");
        test::drainEvents();
        EXPECT_EQ(server.reachedElsewhere, 0) << (renewal ? "renewal" : "fetch");
    }
}

TEST_F(RestRemoteConfigTest, AFetchSlowerThanItsTimeOutFails)
{
    DevBackend::Fault slow;
    slow.delayMs = 600'000;
    loopback.backend.setFault(QStringLiteral("remoteConfigFetch"), slow);
    std::optional<RemoteConfigFetchAndActivateResult> result;
    auto task = remoteConfig->fetchAndActivate();
    auto watcher = task.then([&](auto r) { result = r; });
    ASSERT_TRUE(test::spinUntil([&] { return count(kFetchPath) == 1; }));
    clock.advance(29s);
    EXPECT_FALSE(result);
    clock.advance(1s);
    ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->status, Status::error);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(
        PerformanceMonitor::normalizedErrorCode(result->error->localizedDescription), "timeout");
}

TEST_F(RestRemoteConfigTest, WithoutNetworkTheErrorSaysSo)
{
    BackendConfig config = loopback.config();
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    config.installationsOrigin = nowhere;
    config.remoteConfigOrigin = nowhere;
    loopback.app.configureWith(config);
    const RemoteConfigFetchAndActivateResult result = fetchAndActivate();
    EXPECT_EQ(result.status, Status::error);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(PerformanceMonitor::normalizedErrorCode(result.error->localizedDescription),
        "network_error");
}

TEST(RestRemoteConfigUnconfigured, RecordsAFailureSayingTheBackendIsNotConfigured)
{
    QTemporaryDir dir;
    ResourceBackendApp app { QStringList() };
    FakeClock clock;
    FakeSystemInformation system;
    RestRemoteConfig remoteConfig(app, clock, system, dir.filePath("remote-config.json"));
    const auto result = test::runTask(remoteConfig.fetchAndActivate());
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->status, RemoteConfigFetchAndActivateStatus::error);
    EXPECT_TRUE(result->error->localizedDescription.contains("not configured"));
}

// The gateway's startup steps over the real client: one trace each, nothing reported.
TEST_F(RestRemoteConfigTest, GatewayStartupStepsReportTheirOutcome)
{
    ConsoleCapture console;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    FakeCallableFunctions functions;
    FirebaseService service(functions, *remoteConfig, system, { analytics, clock }, crashes);
    ASSERT_TRUE(test::runTask(service.activateCachedRemoteConfig()));
    ASSERT_TRUE(test::runTask(service.fetchRemoteConfig()));
    EXPECT_EQ(
        analytics.traces("remote_config_activate_cached").value(0).value("status"), "no_change");
    EXPECT_EQ(
        analytics.traces("remote_config_fetch").value(0).value("status"), "fetched_from_remote");
    EXPECT_EQ(remoteConfig->settings().fetchTimeout, 30s);
    EXPECT_EQ(remoteConfig->configValue("tunnel_apps_required"), QStringLiteral("false"));
    EXPECT_TRUE(crashes.errors.isEmpty());

    loopback.backend.setFault(QStringLiteral("remoteConfigFetch"), status(500));
    ASSERT_TRUE(test::runTask(service.fetchRemoteConfig()));
    EXPECT_EQ(analytics.traces("remote_config_fetch").value(1).value("status"), "failed");
    EXPECT_EQ(crashes.errors.size(), 1);
}

// What a fetch answer's state makes of the values, as the official SDKs read it.
TEST(RemoteConfigFetchAnswer, TheStateDecides)
{
    const auto read = [](const char *body) {
        const auto answer = RestRemoteConfig::parseFetchAnswer(body);
        EXPECT_TRUE(answer) << body;
        return answer.value_or(RestRemoteConfig::FetchAnswer {});
    };
    const QVariantMap one { { "a", "1" } };
    const auto noChange = read(R"({"state":"NO_CHANGE","entries":{"a":"1"}})");
    EXPECT_FALSE(noChange.changed);
    EXPECT_FALSE(noChange.backendFailed);
    const auto update = read(R"({"state":"UPDATE","entries":{"a":"1"}})");
    EXPECT_TRUE(update.changed);
    EXPECT_EQ(update.entries, one);
    EXPECT_EQ(read(R"({"entries":{"a":"1"}})").entries, one);
    for (const char *empty : { R"({"state":"NO_TEMPLATE","entries":{"a":"1"}})",
             R"({"state":"EMPTY_CONFIG"})", R"({"state":"UPDATE"})" }) {
        const auto answer = read(empty);
        EXPECT_TRUE(answer.changed) << empty;
        EXPECT_TRUE(answer.entries.isEmpty()) << empty;
    }
    const auto failed = read(R"({"state":"INSTANCE_STATE_UNSPECIFIED","entries":{"a":"1"}})");
    EXPECT_TRUE(failed.backendFailed);
    EXPECT_FALSE(failed.changed);
}

TEST(InstallationIdFormat, IsTwentyTwoUrlSafeCharactersStartingWithCToF)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = InstallationId::generate();
        EXPECT_TRUE(InstallationId::isValid(id)) << qPrintable(id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
    EXPECT_FALSE(InstallationId::isValid(QStringLiteral("aAAAAAAAAAAAAAAAAAAAAA")));
    EXPECT_FALSE(InstallationId::isValid(QStringLiteral("cAAAAAAAAAAAAAAAAAAAA")));
}

} // namespace
