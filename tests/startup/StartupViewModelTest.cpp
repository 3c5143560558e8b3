/*
 * Drives StartupViewModel through load(), retry() and release() against in-memory fakes, checking
 * the states it shows, what it saves, and what it reports or traces. The shared fixture holds
 * backend requests open until a test answers them, device first and server list second, so a test
 * decides how overlapping attempts interleave. A cached session leads to a background
 * verification, anything else to a foreground attempt, and the two treat the same failure
 * differently. The fake clock stands in for the wait before a background retry. Later tests cover
 * destruction and release while work is running, and one builds the view model on the real
 * FirebaseService.
 */
#include "startup/StartupViewModel.h"

#include "backend/FirebaseService.h"
#include "fakes/FakeBackendGateway.h"
#include "fakes/FakeCallableFunctions.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeRemoteConfig.h"
#include "fakes/FakeSecureItemStore.h"
#include "fakes/FakeSystemInformation.h"
#include "fakes/FakeUserDefaults.h"
#include "fakes/FakeUuidGenerator.h"
#include "fakes/RecordingAnalyticsLogger.h"
#include "fakes/RecordingCrashReporter.h"
#include "platform/CrashReporter.h"
#include "startup/SessionStore.h"
#include "support/ConsoleCapture.h"
#include "support/RunTask.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace std::chrono_literals;

// GoogleTest picks this overload up when it prints a StartupState in a failed comparison, which
// also covers the states inside a QList. Every case returns by itself and there is no default, so
// a new kind needs its own branch here.
static void PrintTo(const StartupState &state, std::ostream *out)
{
    switch (state.kind()) {
    case StartupState::Kind::checking:
        *out << "checking";
        return;
    case StartupState::Kind::configurationLoadFailed:
        *out << "configurationLoadFailed";
        return;
    // The session is read in this branch alone, because the other two states are created without
    // one.
    case StartupState::Kind::ready:
        *out << "ready(" << state.session()->activation.vpnUserId.toStdString() << ", "
             << state.session()->servers.size() << " servers, selected "
             << state.session()->selectedServer.id.toStdString() << ")";
        return;
    }
}

namespace {

// The fixture's generator hands out this UUID. The device id below is the same value in lower case
// with the hyphens removed, and it is the form the backend call must carry.
const QString kDeviceUuid = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const QString kDeviceId = QStringLiteral("e621e1f8c36c495a93fc0c247a3e6e5f");
const QString kStartupTrace = QStringLiteral("startup_protected_session");
const QString kServersTrace = QStringLiteral("startup_load_servers");
// Tests write and read this user defaults key directly, so it has to match the key under which the
// view model's choice of server is kept.
const QString kRememberedIdKey = QStringLiteral("selected-server-id");

// Name and host are built from the id and everything else is fixed. Two calls with the same id
// therefore give the same values, and lists differ just by their ids and order.
VpnServer server(const QString &id)
{
    return VpnServer { id, QStringLiteral("Server ") + id, id + QStringLiteral(".example.com"), 443,
        QStringLiteral("www.example.com"), QStringLiteral("pk"), QStringLiteral("ab"),
        QStringLiteral("chrome"), QStringLiteral("xtls-rprx-vision"), QStringLiteral("tcp"),
        QStringLiteral("reality"), QStringLiteral("none") };
}

// Leaving out serverId gives an activation that assigns no server, so the choice has to come from
// the remembered id or from the list.
DeviceActivation activation(const QString &vpnUserId, std::optional<QString> serverId = {})
{
    return DeviceActivation { vpnUserId, std::move(serverId) };
}

// The caller names the selected server itself, so the expectation is independent of the selection
// logic under test.
StartupState ready(
    const DeviceActivation &activation, const QList<VpnServer> &servers, const VpnServer &selected)
{
    return StartupState::ready(StartupSession { activation, servers, selected });
}

// Used as the failure of the server list request. The traces are expected to turn it into the
// error code "network_error".
const PlatformError kConnectionLost(
    QStringLiteral("NSURLErrorDomain"), -1005, QStringLiteral("The network connection was lost."));

// Keeps every report together with the number of console lines written before it, so that a
// test can check which came first.
class OrderedCrashReporter final : public CrashReporter {
public:
    // The console is borrowed and read on every report, so it must outlive the reporter. The
    // fixture ensures this by declaring it first.
    explicit OrderedCrashReporter(ConsoleCapture &console) : m_console(console) { }
    // Both lists grow by one entry per report, so the same index describes the same report. A
    // count of 0 means the report came before any console line, 1 that one line was already
    // written.
    void recordError(const PlatformError &error) override
    {
        errors.append(error);
        consoleLinesBefore.append(int(m_console.lines().size()));
    }
    QList<PlatformError> errors;
    QList<int> consoleLinesBefore;

private:
    ConsoleCapture &m_console;
};

// GoogleTest builds a new fixture for each test, so storage, clock and recordings start empty. The
// members are initialised in the order they are declared, and the constructor body can attach its
// observer because the controller and both recording lists exist by then.
class StartupViewModelTest : public ::testing::Test {
protected:
    StartupViewModelTest()
    {
        // The controller is also the context object of the connection, so the observer disappears
        // with it. The state is read while the signal is being handled, which records every
        // intermediate state and not just the last one.
        QObject::connect(
            controller.get(), &StartupViewModel::stateChanged, controller.get(), [this] {
                notified.append(controller->state());
                // Stores how many gateway calls had been made when the state changed. An entry of
                // 0 proves that the state was set before the backend was contacted.
                backendCallsAtNotification.append(int(gateway.calls.size()));
            });
    }

    // Both halves are needed for a cached session: an activation without a server list sends
    // load() down the foreground path.
    void cacheSession(const DeviceActivation &cached, const QList<VpnServer> &servers)
    {
        store.saveActivation(cached);
        store.saveServers(servers);
    }

    // The index counts the requests still pending, oldest first. An answered request leaves that
    // list, so with two pending, answering index 1 and then index 0 reaches the newer one first
    // and the older one second.
    void answerDevice(const DeviceActivation &answer, int index = 0)
    {
        deliverDevice(std::optional<DeviceActivation>(answer), index);
    }
    void answerDevice(const BackendFailure &failure, int index = 0)
    {
        deliverDevice(failure, index);
    }
    // An empty optional is a successful answer that carries no VPN identity, which is a different
    // case from a BackendFailure.
    void answerDeviceWithoutIdentity() { deliverDevice(std::optional<DeviceActivation>(), 0); }
    // The first drain lets the controller's task get as far as its request, the second runs what
    // follows the answer. ASSERT_TRUE leaves just this helper when nothing is pending, so the
    // calling test records the failure and carries on.
    void deliverDevice(FakeBackendGateway::ActivationAnswer answer, int index)
    {
        test::drainEvents();
        ASSERT_TRUE(gateway.answerActivation(std::move(answer), index))
            << "no device request pending";
        test::drainEvents();
    }

    void answerServers(const QList<VpnServer> &servers) { deliverServers(servers); }
    void answerServers(const BackendFailure &failure) { deliverServers(failure); }
    // Works like deliverDevice, but takes no index. The device request must have been answered
    // first, since the server list is requested after the activation has been saved.
    void deliverServers(FakeBackendGateway::ServersAnswer answer)
    {
        test::drainEvents();
        ASSERT_TRUE(gateway.answerServers(std::move(answer))) << "no server list request pending";
        test::drainEvents();
    }

    // Gives the controller up as its view does; the pointer follows it until it goes.
    QPointer<StartupViewModel> releaseController()
    {
        // Taken before the move, while the unique_ptr still holds the object. It turns null when
        // the controller is destroyed, which is how the tests see whether a release deleted it.
        const QPointer<StartupViewModel> released(controller.get());
        controller->disconnect(controller.get()); // the observer above reads `controller`
        // The move leaves `controller` empty, so the observer would dereference null on the next
        // state change if it were still connected. After a release `notified` no longer grows, and
        // tests have to look at the store and the reporter instead.
        StartupViewModel::release(std::move(controller));
        return released;
    }

    // Reads user defaults directly and not through the store. An empty optional means the key is
    // absent, which is how a cleared selection shows up.
    std::optional<QString> rememberedServerId() const
    {
        return defaults.stringForKey(kRememberedIdKey);
    }

    ConsoleCapture console;
    FakeUserDefaults defaults;
    FakeSecureItemStore secureItems;
    // Holds the single UUID from which the expected device id is derived.
    FakeUuidGenerator uuids { { kDeviceUuid } };
    SessionStore store { defaults, secureItems };
    FakeBackendGateway gateway;
    RecordingAnalyticsLogger analytics;
    OrderedCrashReporter crashReporter { console };
    FakeClock clock;
    // Last, so that it goes before the collaborators it borrows.
    std::unique_ptr<StartupViewModel> controller = std::make_unique<StartupViewModel>(
        gateway, store, secureItems, uuids, Telemetry { analytics, clock }, crashReporter, clock);
    // The states in the order they were announced, repeats included. Both lists are appended to
    // together, so equal indexes belong to the same notification.
    QList<StartupState> notified;
    QList<int> backendCallsAtNotification;
};

// --- The cached path and the background verification -----------------------------------------

TEST_F(StartupViewModelTest, CachedSessionIsShownAtOnceThenRefreshedInTheBackground)
{
    // The activation assigns "b" and nothing is remembered yet, so the second server of the list
    // is the expected selection.
    const DeviceActivation cached = activation(QStringLiteral("user-1"), QStringLiteral("b"));
    const QList<VpnServer> servers { server(QStringLiteral("a")), server(QStringLiteral("b")) };
    cacheSession(cached, servers);

    controller->load();

    // Before any backend answer: ready from the cache, the server named by the activation.
    const StartupState fromCache = ready(cached, servers, servers[1]);
    // No events have been processed since load(), so the cached session must have been shown
    // within the call itself.
    EXPECT_EQ(controller->state(), fromCache);
    EXPECT_EQ(notified, QList<StartupState> { fromCache });
    EXPECT_EQ(rememberedServerId(), QStringLiteral("b"));
    const auto startupTraces = analytics.traces(kStartupTrace);
    // The recorder lists a trace once it has been stopped, so finding it here means that startup
    // counts as finished when the cache is shown, without waiting for the backend.
    ASSERT_EQ(startupTraces.size(), 1);
    EXPECT_EQ(startupTraces[0].value(QStringLiteral("status")), QStringLiteral("ready_from_cache"));
    EXPECT_EQ(startupTraces[0].value(QStringLiteral("startup_source")), QStringLiteral("cache"));

    const DeviceActivation fresh = activation(QStringLiteral("user-2"), QStringLiteral("b"));
    const QList<VpnServer> freshServers { server(QStringLiteral("b")),
        server(QStringLiteral("c")) };
    answerDevice(fresh);
    answerServers(freshServers);

    // The whole call order matters here: remote config is activated and fetched before the device
    // request, and the server list comes last.
    EXPECT_EQ(gateway.calls,
        (QStringList { QStringLiteral("activateCachedRemoteConfig"),
            QStringLiteral("fetchRemoteConfig"), QStringLiteral("getDeviceActivation ") + kDeviceId,
            QStringLiteral("getVpnServers") }));
    // Both the remembered id and the new activation name "b", which has moved from index 1 in the
    // cached list to index 0 in the fresh one. The selection follows the id, not the position.
    EXPECT_EQ(controller->state(), ready(fresh, freshServers, freshServers[0]));
    EXPECT_EQ(store.loadActivation(), fresh);
    EXPECT_EQ(store.loadServers(), freshServers);
    const auto serverTraces = analytics.traces(kServersTrace);
    ASSERT_EQ(serverTraces.size(), 1);
    // This attribute tells the two paths apart: "false" for a background refresh, "true" for a
    // foreground attempt.
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("show_config_error")), QStringLiteral("false"));
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("status")), QStringLiteral("ready"));
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("server_count")).toLongLong(), 2);
    // The startup trace was stopped already; the refresh changes nothing about it.
    EXPECT_EQ(analytics.traces(kStartupTrace).size(), 1);
    EXPECT_TRUE(crashReporter.errors.isEmpty());
    EXPECT_TRUE(console.lines().isEmpty());
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

// The backend returns exactly what the cache held, yet a second notification is expected.
// Listeners therefore can't take stateChanged as proof that the session differs.
TEST_F(StartupViewModelTest, EveryAssignmentNotifiesEvenWhenTheSessionIsUnchanged)
{
    const DeviceActivation cached = activation(QStringLiteral("user-1"));
    const QList<VpnServer> servers { server(QStringLiteral("a")) };
    cacheSession(cached, servers);

    controller->load();
    answerDevice(cached);
    answerServers(servers);

    const StartupState same = ready(cached, servers, servers[0]);
    EXPECT_EQ(notified, (QList<StartupState> { same, same }));
}

// With an activation but no servers there is nothing to select, so load() shows no session. It
// stays in checking and sends the device request as a foreground attempt.
TEST_F(StartupViewModelTest, CachedActivationWithEmptyServerListIsNoCachedSession)
{
    store.saveActivation(activation(QStringLiteral("user-1")));

    controller->load();
    test::drainEvents();

    EXPECT_EQ(controller->state(), StartupState::checking());
    EXPECT_TRUE(notified.isEmpty());
    EXPECT_EQ(gateway.pendingActivationRequests(), 1);
    EXPECT_TRUE(analytics.traces(kStartupTrace).isEmpty()); // still running
}

// The remembered id "gone" matches none of a, b and c, so the activation's "b" at index 1 is
// taken. The stale id is then overwritten with "b", so the next start finds a valid one.
TEST_F(StartupViewModelTest, CachedSelectionMissingFromTheListFallsBackToTheAssignedServer)
{
    const DeviceActivation cached = activation(QStringLiteral("user-1"), QStringLiteral("b"));
    const QList<VpnServer> servers { server(QStringLiteral("a")), server(QStringLiteral("b")),
        server(QStringLiteral("c")) };
    cacheSession(cached, servers);
    defaults.setString(kRememberedIdKey, QStringLiteral("gone"));

    controller->load();

    EXPECT_EQ(controller->state(), ready(cached, servers, servers[1]));
    EXPECT_EQ(rememberedServerId(), QStringLiteral("b"));
}

// An empty list is a valid answer and not a request failure, so no retry is scheduled. The fresh
// activation is saved and the remembered id is cleared, while the stored list and the session on
// screen stay as they were, with "b" still selected.
TEST_F(StartupViewModelTest, BackgroundEmptyServerListKeepsTheCachedSessionOnScreen)
{
    const DeviceActivation cached = activation(QStringLiteral("user-1"));
    const QList<VpnServer> servers { server(QStringLiteral("a")), server(QStringLiteral("b")) };
    cacheSession(cached, servers);
    defaults.setString(kRememberedIdKey, QStringLiteral("b"));
    controller->load();

    const DeviceActivation fresh = activation(QStringLiteral("user-2"));
    answerDevice(fresh);
    answerServers(QList<VpnServer> {});

    EXPECT_EQ(controller->state(), ready(cached, servers, servers[1]));
    EXPECT_EQ(notified.size(), 1); // no assignment at all
    EXPECT_EQ(store.loadActivation(), fresh);
    EXPECT_EQ(store.loadServers(), servers);
    EXPECT_EQ(rememberedServerId(), std::nullopt);
    EXPECT_EQ(clock.pendingSleeps(), 0u); // no retry
    const auto serverTraces = analytics.traces(kServersTrace);
    ASSERT_EQ(serverTraces.size(), 1);
    EXPECT_EQ(
        serverTraces[0].value(QStringLiteral("status")), QStringLiteral("session_unavailable"));
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("server_count")).toLongLong(), 0);
}

// By the time the list request fails, the fresh activation is already in the store. Falling back
// to the cache therefore combines user-2 with the old server list, which gives a second ready
// state and not a repeat of the first.
TEST_F(StartupViewModelTest, BackgroundServerListFailureShowsTheCacheAgainWithTheFreshActivation)
{
    const DeviceActivation cached = activation(QStringLiteral("user-1"));
    const QList<VpnServer> servers { server(QStringLiteral("a")) };
    cacheSession(cached, servers);
    controller->load();

    const DeviceActivation fresh = activation(QStringLiteral("user-2"));
    answerDevice(fresh);
    answerServers(kConnectionLost);

    EXPECT_EQ(notified,
        (QList<StartupState> {
            ready(cached, servers, servers[0]), ready(fresh, servers, servers[0]) }));
    ASSERT_EQ(crashReporter.errors.size(), 1);
    EXPECT_EQ(crashReporter.errors[0].domain, kConnectionLost.domain);
    EXPECT_EQ(crashReporter.errors[0].code, kConnectionLost.code);
    // The sixty second retry belongs to a failed device request. A failed list request after a
    // good device answer ends the verification.
    EXPECT_EQ(clock.pendingSleeps(), 0u); // no retry
    const auto serverTraces = analytics.traces(kServersTrace);
    ASSERT_EQ(serverTraces.size(), 1);
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("status")), QStringLiteral("failed"));
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("error_code")), QStringLiteral("network_error"));
    // The count is present when a list arrived, even an empty one with 0, and absent when the
    // request failed.
    EXPECT_FALSE(serverTraces[0].contains(QStringLiteral("server_count")));
    EXPECT_EQ(analytics.traces(kStartupTrace).size(), 1);
    EXPECT_TRUE(console.lines().isEmpty());
}

// The fallback reads storage again and doesn't reuse the session on screen. With the stored list
// removed after load(), it finds no session, and the state goes from ready to the failure screen.
TEST_F(StartupViewModelTest, BackgroundServerListFailureFailsWhenTheCacheNoLongerYieldsASession)
{
    cacheSession(activation(QStringLiteral("user-1")), { server(QStringLiteral("a")) });
    controller->load();
    defaults.removeObjectForKey(QStringLiteral("vpn-servers"));

    answerDevice(activation(QStringLiteral("user-2")));
    answerServers(kConnectionLost);

    EXPECT_EQ(controller->state(), StartupState::configurationLoadFailed());
}

// --- The foreground attempt ----------------------------------------------------------------

TEST_F(StartupViewModelTest, ForegroundAttemptReachesReadyFromTheBackend)
{
    // Nothing is cached, so this is the foreground path from the start.
    controller->load();
    test::drainEvents();
    EXPECT_EQ(controller->state(), StartupState::checking());
    EXPECT_TRUE(notified.isEmpty()); // load itself assigns nothing

    const DeviceActivation fresh = activation(QStringLiteral("user-1"), QStringLiteral("b"));
    answerDevice(fresh);
    // The activation is saved before the server list is asked for.
    EXPECT_EQ(gateway.pendingServerRequests(), 1);
    EXPECT_EQ(store.loadActivation(), fresh);

    const QList<VpnServer> servers { server(QStringLiteral("a")), server(QStringLiteral("b")) };
    answerServers(servers);

    // The activation assigns "b", so the server at index 1 is selected, and the run makes a single
    // notification.
    EXPECT_EQ(notified, QList<StartupState> { ready(fresh, servers, servers[1]) });
    EXPECT_EQ(store.loadServers(), servers);
    EXPECT_EQ(rememberedServerId(), QStringLiteral("b"));
    const auto startupTraces = analytics.traces(kStartupTrace);
    ASSERT_EQ(startupTraces.size(), 1);
    EXPECT_EQ(startupTraces[0].value(QStringLiteral("status")), QStringLiteral("ready"));
    // A plain foreground load sets no source. The attribute appears with "cache" for a cached
    // start and with "retry" after retry().
    EXPECT_FALSE(startupTraces[0].contains(QStringLiteral("startup_source")));
    const auto serverTraces = analytics.traces(kServersTrace);
    ASSERT_EQ(serverTraces.size(), 1);
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("show_config_error")), QStringLiteral("true"));
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("status")), QStringLiteral("ready"));
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("server_count")).toLongLong(), 2);
    EXPECT_TRUE(crashReporter.errors.isEmpty());
    EXPECT_TRUE(console.lines().isEmpty());
}

// Unlike the background case, no session is on screen to keep, so the empty list ends in the
// failure screen. The activation stays saved, but the remembered id "a" is cleared.
TEST_F(StartupViewModelTest, ForegroundEmptyServerListFailsWithoutSavingTheList)
{
    defaults.setString(kRememberedIdKey, QStringLiteral("a"));
    controller->load();

    const DeviceActivation fresh = activation(QStringLiteral("user-1"));
    answerDevice(fresh);
    answerServers(QList<VpnServer> {});

    EXPECT_EQ(notified, QList<StartupState> { StartupState::configurationLoadFailed() });
    EXPECT_EQ(store.loadActivation(), fresh);
    // Checks for the key itself, because a saved empty list could look the same as no list when
    // loaded through the store.
    EXPECT_FALSE(defaults.contains(QStringLiteral("vpn-servers")));
    EXPECT_EQ(rememberedServerId(), std::nullopt);
    const auto startupTraces = analytics.traces(kStartupTrace);
    ASSERT_EQ(startupTraces.size(), 1);
    EXPECT_EQ(
        startupTraces[0].value(QStringLiteral("status")), QStringLiteral("session_unavailable"));
    const auto serverTraces = analytics.traces(kServersTrace);
    ASSERT_EQ(serverTraces.size(), 1);
    EXPECT_EQ(
        serverTraces[0].value(QStringLiteral("status")), QStringLiteral("session_unavailable"));
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("server_count")).toLongLong(), 0);
}

TEST_F(StartupViewModelTest, ForegroundServerListFailureFailsEvenWithACachedList)
{
    // A cached list does not rescue the foreground attempt: only the background falls back.
    store.saveServers({ server(QStringLiteral("a")) });
    // The store holds a list but no activation, so load() takes the foreground path.
    controller->load();

    answerDevice(activation(QStringLiteral("user-1")));
    answerServers(kConnectionLost);

    EXPECT_EQ(notified, QList<StartupState> { StartupState::configurationLoadFailed() });
    ASSERT_EQ(crashReporter.errors.size(), 1);
    EXPECT_EQ(crashReporter.errors[0].domain, kConnectionLost.domain);
    const auto startupTraces = analytics.traces(kStartupTrace);
    ASSERT_EQ(startupTraces.size(), 1);
    // The two traces name the same failure differently: "config_load_failed" for the startup as a
    // whole, "failed" with an error code for the list request.
    EXPECT_EQ(
        startupTraces[0].value(QStringLiteral("status")), QStringLiteral("config_load_failed"));
    const auto serverTraces = analytics.traces(kServersTrace);
    ASSERT_EQ(serverTraces.size(), 1);
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("status")), QStringLiteral("failed"));
    EXPECT_EQ(serverTraces[0].value(QStringLiteral("error_code")), QStringLiteral("network_error"));
    EXPECT_TRUE(console.lines().isEmpty());
}

// Each attempt has a startup trace of its own. The first ends with the status of its failure, the
// second carries the source "retry" and ends as ready.
TEST_F(StartupViewModelTest, RetryAfterAFailureShowsCheckingThenTheForegroundResult)
{
    controller->load();
    answerDevice(FirebaseServiceError::callableError(QStringLiteral("14"), QStringLiteral("down")));
    ASSERT_EQ(controller->state(), StartupState::configurationLoadFailed());

    controller->retry();
    // Checked without processing events, so retry() must switch to checking before it returns.
    EXPECT_EQ(notified.last(), StartupState::checking());

    const DeviceActivation fresh = activation(QStringLiteral("user-1"));
    const QList<VpnServer> servers { server(QStringLiteral("a")) };
    answerDevice(fresh);
    answerServers(servers);

    EXPECT_EQ(notified,
        (QList<StartupState> { StartupState::configurationLoadFailed(), StartupState::checking(),
            ready(fresh, servers, servers[0]) }));
    const auto startupTraces = analytics.traces(kStartupTrace);
    ASSERT_EQ(startupTraces.size(), 2);
    EXPECT_EQ(startupTraces[0].value(QStringLiteral("status")), QStringLiteral("callable_failed"));
    EXPECT_EQ(startupTraces[1].value(QStringLiteral("startup_source")), QStringLiteral("retry"));
    EXPECT_EQ(startupTraces[1].value(QStringLiteral("status")), QStringLiteral("ready"));
}

// load() would show this cached session at once. retry() goes to checking, and when its request
// fails the cache isn't used as a fallback either.
TEST_F(StartupViewModelTest, RetryNeverShowsTheCachedSession)
{
    cacheSession(activation(QStringLiteral("user-1")), { server(QStringLiteral("a")) });

    controller->retry();
    // Checking is set before any backend call is made.
    EXPECT_EQ(notified, QList<StartupState> { StartupState::checking() });
    EXPECT_EQ(backendCallsAtNotification, QList<int> { 0 });

    answerDevice(FirebaseServiceError::invalidResponse(QStringLiteral("bad")));

    EXPECT_EQ(notified,
        (QList<StartupState> {
            StartupState::checking(), StartupState::configurationLoadFailed() }));
}

// --- The failure table ----------------------------------------------------------------------

struct DeviceFailureCase {
    // Becomes the last part of the test's name, so it has to be unique among the rows and made of
    // letters, digits or underscores.
    const char *name;
    // What the gateway answers the device request with. The remaining fields describe the
    // foreground outcome; the background test takes its expected report from this failure.
    BackendFailure failure;
    QString consoleLine;
    // The error the crash reporter must receive in the foreground. For the two
    // FirebaseServiceError rows it is a new error in the startup domain, for the plain platform
    // error it is the failure itself.
    PlatformError report;
    // How many console lines precede the report: the table writes the line first, except for
    // errors passed on unchanged, which are recorded first.
    int consoleLinesBeforeReport;
    QString traceStatus;
};

// Combines the fixture with the table row. Both tests below run once per row, so three rows give
// six tests.
class DeviceRequestFailure : public StartupViewModelTest,
                             public ::testing::WithParamInterface<DeviceFailureCase> { };

// A failed device request stops the attempt early: no server list is requested, no activation is
// saved and no retry is scheduled. The user has to start the next attempt through retry().
TEST_P(DeviceRequestFailure, InTheForegroundShowsTheFailureScreen)
{
    const DeviceFailureCase &row = GetParam();
    controller->load();
    answerDevice(row.failure);

    EXPECT_EQ(notified, QList<StartupState> { StartupState::configurationLoadFailed() });
    EXPECT_EQ(console.lines(), QStringList { row.consoleLine });
    ASSERT_EQ(crashReporter.errors.size(), 1);
    const PlatformError &report = crashReporter.errors[0];
    EXPECT_EQ(report.domain, row.report.domain);
    EXPECT_EQ(report.code, row.report.code);
    EXPECT_EQ(report.localizedDescription, row.report.localizedDescription);
    EXPECT_EQ(report.userInfo, row.report.userInfo);
    // A value of 1 means the console line was written before the report, 0 that the report came
    // first. Swapping the two steps in the view model would fail here even though both outputs
    // stayed the same.
    EXPECT_EQ(crashReporter.consoleLinesBefore[0], row.consoleLinesBeforeReport);
    const auto startupTraces = analytics.traces(kStartupTrace);
    ASSERT_EQ(startupTraces.size(), 1);
    EXPECT_EQ(startupTraces[0].value(QStringLiteral("status")), row.traceStatus);
    EXPECT_EQ(gateway.serverRequests(), 0);
    EXPECT_TRUE(analytics.traces(kServersTrace).isEmpty());
    EXPECT_EQ(store.loadActivation(), std::nullopt);
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

// The same failures with a session on screen: the state isn't assigned again, nothing goes to the
// console, and one retry is left waiting with 60000 ms to go.
TEST_P(DeviceRequestFailure, InTheBackgroundKeepsTheCacheAndRetriesInSixtySeconds)
{
    const DeviceFailureCase &row = GetParam();
    const DeviceActivation cached = activation(QStringLiteral("user-1"));
    const QList<VpnServer> servers { server(QStringLiteral("a")) };
    cacheSession(cached, servers);
    controller->load();
    answerDevice(row.failure);

    EXPECT_EQ(notified, QList<StartupState> { ready(cached, servers, servers[0]) });
    EXPECT_TRUE(console.lines().isEmpty());
    // The error object itself is recorded.
    const PlatformError expected = asPlatformError(row.failure);
    ASSERT_EQ(crashReporter.errors.size(), 1);
    EXPECT_EQ(crashReporter.errors[0].domain, expected.domain);
    EXPECT_EQ(crashReporter.errors[0].code, expected.code);
    EXPECT_EQ(crashReporter.errors[0].localizedDescription, expected.localizedDescription);
    EXPECT_EQ(clock.pendingDelaysMs(), QList<qint64> { 60000 });
    // Still the one trace that was stopped when the cache was shown. A background failure doesn't
    // start or finish another.
    EXPECT_EQ(analytics.traces(kStartupTrace).size(), 1);
}

const QString kStartupDomain = QStringLiteral("QuillonIos.Startup");
// A plain platform error, not a FirebaseServiceError, so it takes the branch that passes errors on
// unchanged.
const PlatformError kOffline(QStringLiteral("NSURLErrorDomain"), -1009,
    QStringLiteral("The Internet connection appears to be offline."));

// In the first two rows the report has code 1, a fixed summary as its description and the details
// under "message", while the console line joins both. For callable code 16 the details read
// "code=16 message=caller is not authenticated". The last row expects kOffline unchanged and
// recorded before the console line, hence its 0.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceRequestFailure,
    ::testing::Values(
        DeviceFailureCase { "invalidResponse",
            FirebaseServiceError::invalidResponse(QStringLiteral("vpnUserId has the wrong type")),
            QStringLiteral("Startup response invalid: vpnUserId has the wrong type"),
            PlatformError(kStartupDomain, 1, QStringLiteral("Startup response invalid"),
                { { QStringLiteral("NSLocalizedDescription"),
                      QStringLiteral("Startup response invalid") },
                    { QStringLiteral("message"),
                        QStringLiteral("vpnUserId has the wrong type") } }),
            1, QStringLiteral("invalid_response") },
        DeviceFailureCase { "callableError",
            FirebaseServiceError::callableError(
                QStringLiteral("16"), QStringLiteral("caller is not authenticated")),
            QStringLiteral("Startup callable failed code=16 message=caller is not authenticated"),
            PlatformError(kStartupDomain, 1, QStringLiteral("Startup callable failed"),
                { { QStringLiteral("NSLocalizedDescription"),
                      QStringLiteral("Startup callable failed") },
                    { QStringLiteral("message"),
                        QStringLiteral("code=16 message=caller is not authenticated") } }),
            1, QStringLiteral("callable_failed") },
        DeviceFailureCase { "otherError", kOffline,
            QStringLiteral("Startup failed: The Internet connection appears to be offline."),
            kOffline, 0, QStringLiteral("failed") }),
    [](const ::testing::TestParamInfo<DeviceFailureCase> &info) { return info.param.name; });

// --- A device answer without a usable VPN identity ------------------------------------------

TEST_F(StartupViewModelTest, MissingIdentityInTheForegroundIsARetryableFailure)
{
    controller->load();
    // The call itself succeeds, but without an identity there is no session to build. It is
    // handled like a failure, with a console line, a report in the startup domain and its own
    // trace status.
    answerDeviceWithoutIdentity();

    EXPECT_EQ(notified, QList<StartupState> { StartupState::configurationLoadFailed() });
    EXPECT_EQ(console.lines(),
        QStringList {
            QStringLiteral("Startup session unavailable: no VPN identity for this device") });
    ASSERT_EQ(crashReporter.errors.size(), 1);
    EXPECT_EQ(crashReporter.errors[0].domain, kStartupDomain);
    EXPECT_EQ(crashReporter.errors[0].localizedDescription,
        QStringLiteral("Startup session unavailable"));
    const auto startupTraces = analytics.traces(kStartupTrace);
    ASSERT_EQ(startupTraces.size(), 1);
    EXPECT_EQ(
        startupTraces[0].value(QStringLiteral("status")), QStringLiteral("session_unavailable"));
    // The attempt ends before the server list is requested, and the empty answer leaves no
    // activation in the store.
    EXPECT_EQ(gateway.serverRequests(), 0);
    EXPECT_EQ(store.loadActivation(), std::nullopt);
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

// The answer without an identity must not replace the stored activation, or the next start would
// lose its cached session. It is retried on the same sixty second schedule as a failed request.
TEST_F(StartupViewModelTest, MissingIdentityInTheBackgroundKeepsTheCacheAndTriesAgainLater)
{
    const DeviceActivation cached = activation(QStringLiteral("user-1"));
    const QList<VpnServer> servers { server(QStringLiteral("a")) };
    cacheSession(cached, servers);
    controller->load();
    answerDeviceWithoutIdentity();

    EXPECT_EQ(notified, QList<StartupState> { ready(cached, servers, servers[0]) });
    EXPECT_EQ(store.loadActivation(), cached);
    EXPECT_EQ(clock.pendingDelaysMs(), QList<qint64> { 60000 });

    clock.advance(60s);
    EXPECT_EQ(gateway.activationRequests(), 2);
}

// --- The background retry -------------------------------------------------------------------

TEST_F(StartupViewModelTest, FailingVerificationIsRetriedEverySixtySecondsUntilItSucceeds)
{
    const DeviceActivation cached = activation(QStringLiteral("user-1"));
    const QList<VpnServer> servers { server(QStringLiteral("a")) };
    cacheSession(cached, servers);
    controller->load();
    answerDevice(kOffline);

    // Stops one second short of the wait to show that the retry isn't early. The next second
    // completes the 60 and sends request number two.
    clock.advance(59s);
    EXPECT_EQ(gateway.activationRequests(), 1);
    clock.advance(1s);
    EXPECT_EQ(gateway.activationRequests(), 2);

    answerDevice(kOffline); // the retry fails again: the next one is scheduled
    EXPECT_EQ(clock.pendingDelaysMs(), QList<qint64> { 60000 });
    EXPECT_EQ(crashReporter.errors.size(), 2);

    clock.advance(60s);
    EXPECT_EQ(gateway.activationRequests(), 3);
    const DeviceActivation fresh = activation(QStringLiteral("user-2"));
    answerDevice(fresh);
    answerServers(servers);
    EXPECT_EQ(controller->state(), ready(fresh, servers, servers[0]));

    EXPECT_EQ(clock.pendingSleeps(), 0u);
    // Two full intervals pass without a fourth request, so a successful verification ends the
    // cycle.
    clock.advance(120s);
    EXPECT_EQ(gateway.activationRequests(), 3);
}

TEST_F(StartupViewModelTest, AtMostOneRetryIsPending)
{
    cacheSession(activation(QStringLiteral("user-1")), { server(QStringLiteral("a")) });
    controller->load();
    answerDevice(kOffline);
    clock.advance(30s);

    controller->load(); // shown again: a second verification fails while the retry is pending
    answerDevice(kOffline);
    EXPECT_EQ(crashReporter.errors.size(), 2);
    // The delays are the time remaining: 30 of the 60 seconds have passed. A restarted wait would
    // show 60000 and an additional one would show two entries, so the second failure has left the
    // first retry alone.
    EXPECT_EQ(clock.pendingDelaysMs(), QList<qint64> { 30000 });

    clock.advance(30s);
    // Two loads and one retry make three requests. A fourth would mean that both failures had
    // scheduled one.
    EXPECT_EQ(gateway.activationRequests(), 3);
}

// The retry's wait ends with what it belonged to: a successful refresh, or the controller.
TEST_F(StartupViewModelTest, APendingRetryEndsWithARefreshOrTheController)
{
    const DeviceActivation cached = activation(QStringLiteral("user-1"));
    const QList<VpnServer> servers { server(QStringLiteral("a")) };
    cacheSession(cached, servers);
    controller->load();
    answerDevice(kOffline);
    ASSERT_EQ(clock.pendingSleeps(), 1u);
    // With the session already shown, load() starts another verification while the earlier retry
    // is still waiting. Its success has to remove that wait.
    controller->load();
    answerDevice(cached);
    answerServers(servers);
    EXPECT_EQ(clock.pendingSleeps(), 0u) << "at once, not when its time would have been up";

    controller->load();
    answerDevice(kOffline);
    ASSERT_EQ(clock.pendingSleeps(), 1u);
    // Destroying the controller must end the wait too, without the clock moving.
    controller.reset();
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(StartupViewModelTest, SuccessfulRefreshCancelsThePendingRetry)
{
    const DeviceActivation cached = activation(QStringLiteral("user-1"));
    const QList<VpnServer> servers { server(QStringLiteral("a")) };
    cacheSession(cached, servers);
    controller->load();
    answerDevice(kOffline);

    controller->load();
    answerDevice(cached);
    answerServers(servers);

    clock.advance(60s);
    // The two requests come from the two load() calls. A third would be the cancelled retry
    // running after all.
    EXPECT_EQ(gateway.activationRequests(), 2); // the cancelled retry verified nothing
    EXPECT_EQ(clock.pendingSleeps(), 0u);

    // A later failure schedules a retry of its own, which does run.
    controller->load();
    answerDevice(kOffline);
    clock.advance(60s);
    // Three loads and one retry make four, which shows that cancelling one retry doesn't block
    // later ones.
    EXPECT_EQ(gateway.activationRequests(), 4);
}

// The background retry checks the state when its wait ends. Here retry() has moved the state to
// checking, so the waiting one sends no request and schedules nothing further, leaving the
// foreground attempt on its own.
TEST_F(StartupViewModelTest, RetryEndingOutsideReadyVerifiesNothing)
{
    cacheSession(activation(QStringLiteral("user-1")), { server(QStringLiteral("a")) });
    controller->load();
    answerDevice(kOffline);

    controller->retry();
    test::drainEvents();
    ASSERT_EQ(gateway.activationRequests(), 2); // the foreground attempt's request

    clock.advance(60s);
    EXPECT_EQ(gateway.activationRequests(), 2);
    EXPECT_EQ(clock.pendingSleeps(), 0u);

    // This answers the foreground attempt. Its failure shows the failure screen and, unlike a
    // background failure, schedules no retry.
    answerDevice(kOffline);
    EXPECT_EQ(controller->state(), StartupState::configurationLoadFailed());
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

// --- Overlapping attempts -------------------------------------------------------------------

TEST_F(StartupViewModelTest, OverlappingForegroundAttemptsLetTheLaterWriterWin)
{
    controller->load(); // attempt A
    controller->retry(); // attempt B; A's trace is stopped without a status
    // Both tasks have to reach their device request before the test can answer them out of order.
    test::drainEvents();
    ASSERT_EQ(gateway.pendingActivationRequests(), 2);

    const DeviceActivation fresh = activation(QStringLiteral("user-1"));
    const QList<VpnServer> servers { server(QStringLiteral("a")) };
    answerDevice(fresh, 1); // B
    answerServers(servers);
    ASSERT_EQ(controller->state(), ready(fresh, servers, servers[0]));

    // Attempt B has left the pending list, so index 0 is attempt A. Starting a newer attempt
    // doesn't cancel the older one, and its late failure replaces the ready state.
    answerDevice(FirebaseServiceError::callableError(QStringLiteral("4"), QStringLiteral("late")));

    EXPECT_EQ(notified,
        (QList<StartupState> { StartupState::checking(), ready(fresh, servers, servers[0]),
            StartupState::configurationLoadFailed() }));
    EXPECT_EQ(console.lines(),
        QStringList { QStringLiteral("Startup callable failed code=4 message=late") });
    // Starting B stopped A's trace before it had a status, and B's trace ended as ready. A's late
    // failure finds no running trace, so there are still two and neither has changed.
    const auto startupTraces = analytics.traces(kStartupTrace);
    ASSERT_EQ(startupTraces.size(), 2);
    EXPECT_FALSE(startupTraces[0].contains(QStringLiteral("status")));
    EXPECT_EQ(startupTraces[1].value(QStringLiteral("startup_source")), QStringLiteral("retry"));
    EXPECT_EQ(startupTraces[1].value(QStringLiteral("status")), QStringLiteral("ready"));
}

TEST_F(StartupViewModelTest, BackgroundRefreshFinishingDuringARetryStopsTheRetrysTrace)
{
    const DeviceActivation cached = activation(QStringLiteral("user-1"));
    const QList<VpnServer> servers { server(QStringLiteral("a")) };
    cacheSession(cached, servers);
    controller->load(); // background verification pending
    controller->retry(); // foreground attempt pending
    test::drainEvents();
    ASSERT_EQ(gateway.pendingActivationRequests(), 2);

    // The background verification was started first, so its request is at index 0. Once it is
    // answered, the foreground request moves up and the default index reaches it.
    const DeviceActivation fresh = activation(QStringLiteral("user-2"));
    answerDevice(fresh, 0); // the background verification
    answerServers(servers);
    answerDevice(kOffline); // the foreground attempt ends later and wins

    EXPECT_EQ(notified,
        (QList<StartupState> { ready(cached, servers, servers[0]), StartupState::checking(),
            ready(fresh, servers, servers[0]), StartupState::configurationLoadFailed() }));
    const auto startupTraces = analytics.traces(kStartupTrace);
    ASSERT_EQ(startupTraces.size(), 2);
    EXPECT_EQ(startupTraces[1].value(QStringLiteral("startup_source")), QStringLiteral("retry"));
    // The startup trace is shared by whatever is running. The background refresh reaches ready
    // first and stops the trace begun by retry(), so it reads "ready" although the foreground
    // attempt itself fails afterwards.
    EXPECT_EQ(startupTraces[1].value(QStringLiteral("status")), QStringLiteral("ready"));
}

// --- Lifetime -------------------------------------------------------------------------------

TEST_F(StartupViewModelTest, PendingRetryFindsNoControllerAfterItsWait)
{
    cacheSession(activation(QStringLiteral("user-1")), { server(QStringLiteral("a")) });
    controller->load();
    answerDevice(kOffline);

    // The controller goes while the retry is waiting. Moving the clock past the 60 seconds must
    // not wake anything that still uses it, so the request count stays at 1.
    controller.reset();
    clock.advance(60s);

    EXPECT_EQ(gateway.activationRequests(), 1);
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(StartupViewModelTest, VerificationEndsQuietlyWhenItsControllerIsGone)
{
    cacheSession(activation(QStringLiteral("user-1")), { server(QStringLiteral("a")) });
    controller->load();
    // Lets the verification send its request before the controller is destroyed. Without this
    // there would be no pending request to answer below.
    test::drainEvents();

    controller.reset();
    // The request is still pending at the gateway and can be answered, but its result is dropped:
    // no report and no retry, since both would need the controller.
    answerDevice(kOffline);

    EXPECT_TRUE(crashReporter.errors.isEmpty());
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

// The view gives the controller up when its window closes: what runs still ends as it would.
TEST_F(StartupViewModelTest, AReleasedControllerFinishesItsVerificationThenGoes)
{
    cacheSession(activation(QStringLiteral("user-1")), { server(QStringLiteral("a")) });
    controller->load();
    test::drainEvents();
    const QPointer<StartupViewModel> released = releaseController();
    // Unlike a reset, a release keeps the controller alive as long as a verification is running.
    ASSERT_TRUE(released);

    const DeviceActivation fresh = activation(QStringLiteral("user-2"));
    const QList<VpnServer> freshServers { server(QStringLiteral("b")) };
    answerDevice(fresh);
    answerServers(freshServers);
    // Delivers deferred deletions explicitly, because a controller removed through deleteLater
    // could otherwise still exist when the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_FALSE(released);
    // The observer was disconnected at the release, so the saved data is what shows that the
    // verification ran to its end.
    EXPECT_EQ(store.loadActivation(), fresh);
    EXPECT_EQ(store.loadServers(), freshServers);
}

// The released controller is still there when the failure arrives, so the error is reported,
// unlike after a reset. It schedules no retry, as that would have nobody to show a result to.
TEST_F(StartupViewModelTest, AReleasedControllerReportsAFailedVerificationButRetriesNothing)
{
    cacheSession(activation(QStringLiteral("user-1")), { server(QStringLiteral("a")) });
    controller->load();
    test::drainEvents();
    const QPointer<StartupViewModel> released = releaseController();

    answerDevice(kOffline);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_FALSE(released);
    EXPECT_EQ(crashReporter.errors.size(), 1);
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(StartupViewModelTest, APendingRetryAloneDoesNotKeepAReleasedController)
{
    cacheSession(activation(QStringLiteral("user-1")), { server(QStringLiteral("a")) });
    controller->load();
    answerDevice(kOffline);
    ASSERT_EQ(clock.pendingSleeps(), 1u);
    const QPointer<StartupViewModel> released = releaseController();

    // Checked without processing any events: when just a retry is waiting, the release destroys
    // the controller at once and its wait ends with it.
    EXPECT_FALSE(released);
    EXPECT_EQ(clock.pendingSleeps(), 0u);
    clock.advance(60s);
    EXPECT_EQ(gateway.activationRequests(), 1);
}

// --- Wiring -------------------------------------------------------------------------------

TEST(StartupViewModelWiring, TakesTheRealBackendGateway)
{
    // Builds the view model on the real FirebaseService, which shows that the service fits the
    // gateway parameter the other tests fill with a fake.
    FakeCallableFunctions functions;
    FakeRemoteConfig remoteConfig;
    FakeSystemInformation system;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    FakeClock clock;
    FirebaseService service(functions, remoteConfig, system, { analytics, clock }, crashes);
    FakeUserDefaults defaults;
    FakeSecureItemStore secureItems;
    // No UUID is prepared, since load() isn't called here and no device id is needed.
    FakeUuidGenerator uuids;
    SessionStore store(defaults, secureItems);

    // Declared last because it borrows the objects above: locals are destroyed in reverse order,
    // so it goes before they do.
    StartupViewModel controller(
        service, store, secureItems, uuids, { analytics, clock }, crashes, clock);

    EXPECT_EQ(controller.state(), StartupState::checking());
}

} // namespace
