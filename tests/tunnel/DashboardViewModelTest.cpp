/*
 * Exercises DashboardViewModel from the outside, with fakes for the VPN preferences, the clock,
 * analytics and crash reports, and a captured console. A typical test connects, lets the queued
 * configure steps run, then plays the platform by reporting raw tunnel statuses and moving the
 * clock. It then compares the stored profiles, the published statuses, the log lines and the
 * traces. Preference completions can be held back, which lets a test place a stop, a new connect
 * or a late answer between two steps. The groups cover the saved profile, the initial lookup, the
 * status mapping, connect and stop, the delayed checks and the recovery after a disconnect.
 */
#include "tunnel/DashboardViewModel.h"
#include "QtPrinters.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeVpnPreferences.h"
#include "fakes/RecordingAnalyticsLogger.h"
#include "fakes/RecordingCrashReporter.h"
#include "platform/VpnErrors.h"
#include "support/ConsoleCapture.h"
#include "support/RunTask.h"
#include "support/TestServers.h"
#include "tunnel/XrayConfigurationBuilder.h"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The identifier that marks a saved tunnel profile as the program's own. The lookup goes by it and
// not by the description.
const QString kBundleId = QStringLiteral("com.brivane.quillon.VPNService");

const VpnServer kSingapore = test::server(
    QStringLiteral("sg-1"), QStringLiteral("Singapore"), QStringLiteral("203.0.113.7"));
const VpnServer kTokyo
    = test::server(QStringLiteral("jp-2"), QStringLiteral("Tokyo"), QStringLiteral("198.51.100.9"));
// Used for both servers, although its second field names the first one. The expected configuration
// is built from the same value, so the comparisons hold for either server.
const DeviceActivation kActivation { QStringLiteral("6f1c2d3e-aaaa-4bbb-8ccc-0123456789ab"),
    QStringLiteral("sg-1") };

// The address and configuration are fillers that no connect writes, so a rewritten profile can be
// told from an untouched one by comparing protocols.
TunnelProviderProtocol tunnelProtocol(const QString &bundleId)
{
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = bundleId;
    protocol.serverAddress = QStringLiteral("Somewhere");
    protocol.providerConfiguration = { { QStringLiteral("xrayConfigJSON"), QStringLiteral("{}") } };
    return protocol;
}

// Makes an enabled profile. Description and protocol may each be nullopt, for profiles that were
// saved incomplete.
FakeVpnPreferences::StoredProfile storedProfile(const QString &identifier,
    std::optional<QString> description, std::optional<VpnProtocolConfiguration> protocol)
{
    return { identifier, std::move(description), true, std::move(protocol) };
}

// The protocol configuration the program writes for a connect.
TunnelProviderProtocol expectedProtocol(const VpnServer &server)
{
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = kBundleId;
    // The protocol's own serverAddress field carries the display name, while the real address goes
    // into the provider configuration under the key of the same name. Swapping the two breaks
    // every comparison with a stored protocol.
    protocol.serverAddress = server.name;
    protocol.providerConfiguration = {
        { QStringLiteral("xrayConfigJSON"),
            XrayConfigurationBuilder::build(server, kActivation).value() },
        { QStringLiteral("serverAddress"), server.address },
    };
    return protocol;
}

PlatformError connectionError(VpnErrors::ConnectionCode code)
{
    return VpnErrors::connectionError(code, QStringLiteral("The tunnel ended."));
}

} // namespace

class DashboardViewModelTest : public ::testing::Test {
protected:
    // Builds the view model after the fakes are set up and records every status it publishes,
    // repeats included. Since the signal is connected after construction, the published list
    // starts with the first change that a test causes.
    void SetUp() override
    {
        // A successful start moves the fake tunnel to connecting, as a platform would. A test that
        // wants a start to go nowhere resets this value first.
        preferences.statusOnStart = VpnRawStatus::connecting;
        viewModel = std::make_unique<DashboardViewModel>(
            preferences, Telemetry { analytics, clock }, crashes, clock);
        QObject::connect(viewModel.get(), &DashboardViewModel::vpnStatusChanged,
            [this](VpnConnectionStatus status) { published.append(status); });
    }

    void TearDown() override
    {
        // Whatever is still pending ends against a controller that is gone.
        viewModel.reset();
        // Drained twice on purpose: here for work that was already queued, and again below for
        // what the released completions queue in turn.
        test::drainEvents();
        preferences.releaseHeld();
        test::drainEvents();
    }

    // Runs queued events but does not move the fake clock, so delayed checks and timeouts stay
    // pending until a test advances it.
    void settle() { test::drainEvents(); }

    VpnConnectionStatus status() const { return viewModel->vpnStatus(); }

    // Connects to the server and lets the configure steps complete; returns the started profile.
    QString connect(const VpnServer &server = kSingapore)
    {
        viewModel->startConnection(server, kActivation);
        settle();
        const QStringList identifiers = preferences.storedIdentifiers();
        // Empty if the save was refused. With several stored profiles the first need not be the
        // one that was started, so tests with a mixed list use their own identifiers instead of
        // this result.
        return identifiers.isEmpty() ? QString() : identifiers.first();
    }

    // Lets every held completion go, and those that follow from them.
    void releaseAll()
    {
        // Holding ends first, so that steps requested from now on complete by themselves. The loop
        // then frees what was already held, and its cap of 20 rounds keeps an endless chain of
        // completions from hanging the test.
        preferences.holdCompletions(false);
        for (int round = 0; round < 20 && preferences.heldCount() > 0; ++round) {
            preferences.releaseHeld();
            settle();
        }
        settle();
    }

    // Settles after each status, so the view model handles them one at a time and in order. Unlike
    // writing a tunnel's status field directly, setStatus also sends the notification.
    void platformReports(const QString &identifier, std::initializer_list<int> statuses)
    {
        for (const int rawStatus : statuses) {
            preferences.setStatus(identifier, rawStatus);
            settle();
        }
    }

    QStringList vpnLines() { return console.linesStartingWith(QStringLiteral("VPN ")); }

    FakeClock clock;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    FakeVpnPreferences preferences;
    ConsoleCapture console;
    // The published list is declared after this and would be destroyed before it. TearDown resets
    // the view model earlier, so the status handler, which appends to that list, is gone by then.
    std::unique_ptr<DashboardViewModel> viewModel;
    QList<VpnConnectionStatus> published;
};

// --- The saved profile -----------------------------------------------------------------------

TEST_F(DashboardViewModelTest, FirstConnectCreatesSavesAndReloadsTheProfileThenStartsIt)
{
    // With no stored profile the lookup finds nothing, a new profile is saved, and the same
    // profile is loaded again before its tunnel starts. The call list below fixes that order.
    const QString identifier = connect();

    EXPECT_EQ(preferences.calls,
        QStringList({ "loadAll", "save:new", QStringLiteral("load:") + identifier }));
    ASSERT_EQ(preferences.storedProfiles().size(), 1);
    const FakeVpnPreferences::StoredProfile stored = preferences.storedProfiles().first();
    EXPECT_EQ(stored.localizedDescription, QStringLiteral("Brivane"));
    EXPECT_TRUE(stored.isEnabled);
    ASSERT_TRUE(stored.protocolConfiguration);
    EXPECT_EQ(std::get<TunnelProviderProtocol>(*stored.protocolConfiguration),
        expectedProtocol(kSingapore));
    EXPECT_EQ(preferences.tunnel(identifier).starts, 1);
    EXPECT_EQ(status(), VpnConnectionStatus::connecting);

    // The start line already shows status 2 because the fake changes state during the start; the
    // line after it comes from the notification of the same change.
    EXPECT_EQ(vpnLines(),
        QStringList({
            "VPN manager saved. providerBundleIdentifier=com.brivane.quillon.VPNService",
            "VPN manager reloaded after save. isEnabled=true",
            "VPN tunnel start requested. status=2",
            "VPN status changed. rawStatus=2",
        }));

    // This trace covers only the configure steps. It is sent with success while the tunnel is
    // still connecting, and the startup of the tunnel is measured by a separate trace.
    const QList<QVariantMap> configure = analytics.traces(QStringLiteral("vpn_manager_configure"));
    ASSERT_EQ(configure.size(), 1);
    EXPECT_EQ(configure[0].value("server_id"), "sg-1");
    EXPECT_EQ(configure[0].value("server_location"), "Singapore");
    EXPECT_EQ(configure[0].value("tunnel_mode"), "all_apps");
    EXPECT_EQ(configure[0].value("status"), "success");
    EXPECT_TRUE(crashes.errors.isEmpty());
}

TEST_F(DashboardViewModelTest, TheFirstOwnProfileIsRewrittenAndTheSecondLeftAlone)
{
    // The first two profiles carry the description that a connect writes, yet neither is the
    // program's own: one has another bundle identifier, the other another kind of protocol. A
    // match on the description alone would overwrite someone else's profile.
    preferences.addStoredProfile(storedProfile(
        "foreign", QStringLiteral("Brivane"), tunnelProtocol(QStringLiteral("com.other.VPN"))));
    preferences.addStoredProfile(storedProfile("other-kind", QStringLiteral("Brivane"),
        OtherVpnProtocol { QStringLiteral("ikev2"), { { "remote", "vpn.example.net" } } }));
    preferences.addStoredProfile(storedProfile("first", std::nullopt, tunnelProtocol(kBundleId)));
    preferences.addStoredProfile(
        storedProfile("second", QStringLiteral("Mine"), tunnelProtocol(kBundleId)));
    // A copy taken before the connect, so the three profiles that must stay as they are can be
    // compared field by field.
    const QList<FakeVpnPreferences::StoredProfile> before = preferences.storedProfiles();

    connect();

    EXPECT_EQ(preferences.calls, QStringList({ "loadAll", "save:first", "load:first" }));
    const QList<FakeVpnPreferences::StoredProfile> after = preferences.storedProfiles();
    ASSERT_EQ(after.size(), 4);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[3], before[3]);
    // The profile was stored without a description, so this also shows that a rewrite fills it in.
    EXPECT_EQ(after[2].localizedDescription, QStringLiteral("Brivane"));
    EXPECT_EQ(std::get<TunnelProviderProtocol>(*after[2].protocolConfiguration),
        expectedProtocol(kSingapore));
    EXPECT_EQ(preferences.tunnel("first").starts, 1);
    EXPECT_EQ(preferences.createdProfiles, 0);
}

TEST_F(DashboardViewModelTest, ReconfiguringForAnotherServerReplacesTheWholeProtocol)
{
    const QString identifier = connect(kSingapore);
    // Without the stop the second connect would be ignored, because the status is still
    // connecting.
    viewModel->stopConnection();
    connect(kTokyo);

    const auto stored = preferences.storedProfile(identifier);
    ASSERT_TRUE(stored && stored->protocolConfiguration);
    // Comparing the whole protocol also catches values left over from the first server, which a
    // check of single keys would miss.
    EXPECT_EQ(
        std::get<TunnelProviderProtocol>(*stored->protocolConfiguration), expectedProtocol(kTokyo));
    EXPECT_EQ(preferences.storedProfiles().size(), 1);
}

TEST_F(DashboardViewModelTest, RefusedSaveFailsTheConnectAndKeepsTheTraceOfWhy)
{
    // Fails the next save only. The error's code and text travel from here through the log lines,
    // the crash reports and both traces.
    preferences.failNext(FakeVpnPreferences::Operation::save,
        VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationReadWriteFailed,
            QStringLiteral("Permission denied writing the VPN preferences.")));

    connect();

    EXPECT_EQ(status(), VpnConnectionStatus::disconnected);
    // The status goes to connecting as soon as the connect is requested, before anything is saved,
    // and falls back when the save fails.
    EXPECT_EQ(
        published, QList({ VpnConnectionStatus::connecting, VpnConnectionStatus::disconnected }));
    EXPECT_TRUE(preferences.storedProfiles().isEmpty());
    EXPECT_EQ(vpnLines(),
        QStringList({
            "VPN save manager preferences failed. domain=NEVPNErrorDomain code=5 description="
            "Permission denied writing the VPN preferences. userInfo={}",
            "VPN start connection failed. domain=NEVPNErrorDomain code=5 description="
            "Permission denied writing the VPN preferences. userInfo={}",
        }));
    // Two reports for one error: the save step logs it and passes it on, and the connect as a
    // whole logs it again.
    EXPECT_EQ(crashes.errors.size(), 2);

    const auto configure = analytics.traces(QStringLiteral("vpn_manager_configure"));
    ASSERT_EQ(configure.size(), 1);
    EXPECT_EQ(configure[0].value("status"), "failed");
    // The code comes from the word Permission in the message, not from the numeric code of the
    // error.
    EXPECT_EQ(configure[0].value("error_code"), "permission_denied");
    const auto startup = analytics.traces(QStringLiteral("vpn_startup"));
    ASSERT_EQ(startup.size(), 1);
    EXPECT_EQ(startup[0].value("status"), "failed");
    EXPECT_EQ(startup[0].value("error_code"), "permission_denied");
    // No tunnel status ended this attempt, so there is no startup time to report. Compare the
    // status table below, where a final status adds one.
    EXPECT_FALSE(startup[0].contains("startup_ms"));
}

TEST_F(DashboardViewModelTest, FailedReloadLeavesTheNewContentsSavedAndTheStatusDisconnected)
{
    // Only the load after the save fails; the lookup before it is a separate operation, loadAll.
    // By then the profile is stored, which is why connect still returns an identifier while the
    // tunnel was never started.
    preferences.failNext(FakeVpnPreferences::Operation::load,
        VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationStale,
            QStringLiteral("The configuration is stale.")));

    const QString identifier = connect();

    EXPECT_EQ(status(), VpnConnectionStatus::disconnected);
    ASSERT_TRUE(preferences.storedProfile(identifier));
    EXPECT_EQ(preferences.tunnel(identifier).starts, 0);
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN reload manager preferences failed.")),
        QStringList({ "VPN reload manager preferences failed. domain=NEVPNErrorDomain code=4 "
                      "description=The configuration is stale. userInfo={}" }));
}

TEST_F(DashboardViewModelTest, RefusedStartFailsTheConnectButTheProfileStaysSaved)
{
    preferences.addStoredProfile(
        storedProfile("mine", QStringLiteral("Brivane"), tunnelProtocol(kBundleId)));
    // Fails the last step, after save and reload have succeeded. The stored protocol is therefore
    // already the new one and is not rolled back.
    preferences.tunnel("mine").startError
        = VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationDisabled,
            QStringLiteral("The VPN configuration is disabled."));

    connect();

    EXPECT_EQ(status(), VpnConnectionStatus::disconnected);
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN start connection failed.")).size(), 1);
    EXPECT_EQ(
        std::get<TunnelProviderProtocol>(*preferences.storedProfile("mine")->protocolConfiguration),
        expectedProtocol(kSingapore));
    // Nothing was started, so nothing is polled.
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

// --- Initial lookup ---------------------------------------------------------------------------

TEST_F(DashboardViewModelTest, LookupWithoutSavedProfileLeavesANewProfileAndDisconnected)
{
    viewModel->prepare();
    settle();

    // The new profile exists only in memory. A save would have written a log line, and no VPN line
    // appears.
    EXPECT_EQ(preferences.createdProfiles, 1);
    EXPECT_EQ(published, QList({ VpnConnectionStatus::disconnected }));
    const auto load = analytics.traces(QStringLiteral("vpn_manager_load"));
    ASSERT_EQ(load.size(), 1);
    EXPECT_EQ(load[0].value("status"), "success");
    EXPECT_TRUE(vpnLines().isEmpty());
}

TEST_F(DashboardViewModelTest, LookupFindsARunningTunnelAndFollowsIt)
{
    preferences.addStoredProfile(
        storedProfile("mine", QStringLiteral("Brivane"), tunnelProtocol(kBundleId)));
    // Set before the lookup and without a notification, so the view model can learn of the running
    // tunnel only by reading its status.
    preferences.tunnel("mine").status = VpnRawStatus::connected;

    viewModel->prepare();
    settle();
    EXPECT_EQ(status(), VpnConnectionStatus::connected);
    // Without a connect request in this run there is no server to measure a session for.
    EXPECT_TRUE(analytics.traces(QStringLiteral("vpn_session")).isEmpty());

    platformReports("mine", { VpnRawStatus::disconnected });
    EXPECT_EQ(status(), VpnConnectionStatus::disconnected);
    EXPECT_EQ(vpnLines(), QStringList({ "VPN status changed. rawStatus=1" }));
    // A tunnel that was merely found, not started through a connect in this run, is followed, but
    // its drop does not lead to a question about the reason.
    EXPECT_EQ(preferences.tunnel("mine").lastDisconnectErrorRequests, 0);
}

TEST_F(DashboardViewModelTest, FailedLookupIsLoggedTwiceAndEndsDisconnected)
{
    preferences.failNext(FakeVpnPreferences::Operation::loadAll,
        VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationReadWriteFailed,
            QStringLiteral("The VPN preferences could not be read.")));

    viewModel->prepare();
    settle();

    EXPECT_EQ(published, QList({ VpnConnectionStatus::disconnected }));
    EXPECT_EQ(vpnLines(),
        QStringList({
            "VPN load all managers failed. domain=NEVPNErrorDomain code=5 description=The VPN "
            "preferences could not be read. userInfo={}",
            "VPN load manager failed. domain=NEVPNErrorDomain code=5 description=The VPN "
            "preferences could not be read. userInfo={}",
        }));
    // The loading step and the lookup around it each log and report the same error, hence two
    // lines and two reports.
    EXPECT_EQ(crashes.errors.size(), 2);
    const auto load = analytics.traces(QStringLiteral("vpn_manager_load"));
    ASSERT_EQ(load.size(), 1);
    EXPECT_EQ(load[0].value("status"), "failed");
    // The same error code as in the refused save above, but a message without any of the known
    // words, so the trace says unknown.
    EXPECT_EQ(load[0].value("error_code"), "unknown");

    // The next connect looks the profile up again.
    connect();
    EXPECT_EQ(status(), VpnConnectionStatus::connecting);
}

TEST_F(DashboardViewModelTest, TwoLookupsLeaveTheLaterOneObservedOnlyOnce)
{
    preferences.addStoredProfile(
        storedProfile("mine", QStringLiteral("Brivane"), tunnelProtocol(kBundleId)));

    // No events run between the two calls, so both lookups are under way at once. Each completes
    // and sends its own trace, but only the later profile may stay observed: a leftover observer
    // of the first would double the status line below.
    viewModel->prepare();
    viewModel->prepare();
    settle();
    EXPECT_EQ(preferences.calls, QStringList({ "loadAll", "loadAll" }));
    EXPECT_EQ(analytics.traces(QStringLiteral("vpn_manager_load")).size(), 2);

    platformReports("mine", { VpnRawStatus::connected });
    EXPECT_EQ(status(), VpnConnectionStatus::connected);
    EXPECT_EQ(vpnLines(), QStringList({ "VPN status changed. rawStatus=3" }));
}

// --- Status table -----------------------------------------------------------------------------

struct StatusRow {
    int rawStatus;
    VpnConnectionStatus status;
    // The word used in the delayed-check log line. It follows the raw status more closely than the
    // published status does: 0, 1 and 5 are all published as disconnected but have three different
    // titles.
    const char *title;
    // How the connect attempt's trace ends on this status; empty while it keeps running.
    const char *startupTraceStatus;
};

// TestWithParam already derives from Test, so a class built on an existing fixture has to take its
// parameter through WithParamInterface instead.
class DashboardStatusTableTest : public DashboardViewModelTest,
                                 public ::testing::WithParamInterface<StatusRow> { };

TEST_P(DashboardStatusTableTest, AStatusMapsToItsRow)
{
    const StatusRow row = GetParam();
    const QString identifier = connect();
    // Time between the start and the reported status; it must come back as startup_ms 500 in the
    // rows whose status ends the attempt.
    clock.advance(500ms);

    platformReports(identifier, { row.rawStatus });

    EXPECT_EQ(status(), row.status);
    EXPECT_EQ(published.last(), row.status);
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN status changed.")).last(),
        QStringLiteral("VPN status changed. rawStatus=%1").arg(row.rawStatus));

    const auto startup = analytics.traces(QStringLiteral("vpn_startup"));
    // Tests the text and not the pointer, as the row holds a C string that may be empty. Empty
    // means that the attempt is still running and no trace may have been sent.
    if (QByteArray(row.startupTraceStatus).isEmpty()) {
        EXPECT_TRUE(startup.isEmpty());
    } else {
        ASSERT_EQ(startup.size(), 1);
        EXPECT_EQ(startup[0].value("status"), row.startupTraceStatus);
        EXPECT_EQ(startup[0].value("startup_ms").toLongLong(), 500);
        EXPECT_EQ(startup[0].value("last_status_raw").toLongLong(), row.rawStatus);
    }

    // The delayed check names the status the same way.
    clock.advance(500ms);
    // Two steps of 500 ms bring the clock to 1 s, when the first check is due. It runs in every
    // row, so a final status alone does not cancel the checks.
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN delayed status check.")).last(),
        QStringLiteral("VPN delayed status check. delaySeconds=1 rawStatus=%1 title=%2")
            .arg(row.rawStatus)
            .arg(QLatin1String(row.title)));
}

// Only 3 leads to connected, while 2 and 4 keep the attempt open. The values 6 and 7 have no name
// of their own and must fall back to disconnected and unknown rather than fail.
INSTANTIATE_TEST_SUITE_P(Rows, DashboardStatusTableTest,
    ::testing::Values(StatusRow { 0, VpnConnectionStatus::disconnected, "invalid", "invalid" },
        StatusRow { 1, VpnConnectionStatus::disconnected, "disconnected", "disconnected" },
        StatusRow { 2, VpnConnectionStatus::connecting, "connecting", "" },
        StatusRow { 3, VpnConnectionStatus::connected, "connected", "connected" },
        StatusRow { 4, VpnConnectionStatus::reconnecting, "reasserting", "" },
        StatusRow { 5, VpnConnectionStatus::disconnected, "disconnecting", "disconnecting" },
        StatusRow { 7, VpnConnectionStatus::disconnected, "unknown", "unknown" },
        StatusRow { 6, VpnConnectionStatus::disconnected, "unknown", "unknown" }));

TEST_F(DashboardViewModelTest, ARepeatedStatusIsPublishedAgain)
{
    const QString identifier = connect();
    platformReports(identifier, { VpnRawStatus::connected });
    // Forgets the statuses so far, so that the list below holds only the answer to the repeated
    // notification. notifyStatus sends it without changing the status; filtering out equal values
    // would leave the list empty.
    published.clear();

    preferences.notifyStatus(identifier);
    settle();

    EXPECT_EQ(published, QList({ VpnConnectionStatus::connected }));
}

// --- Connect and stop -------------------------------------------------------------------------

TEST_F(DashboardViewModelTest, ConnectIsIgnoredWhileConnectingOrConnected)
{
    // The second call follows without any event in between. It is ignored because the first one
    // has already set the status to connecting before it returned; the later calls cover the
    // settled connecting state and the connected state.
    viewModel->startConnection(kSingapore, kActivation);
    viewModel->startConnection(kSingapore, kActivation);
    const QString identifier = connect();
    platformReports(identifier, { VpnRawStatus::connected });
    connect();

    EXPECT_EQ(preferences.calls.filter(QStringLiteral("save:")).size(), 1);
    EXPECT_EQ(preferences.tunnel(identifier).starts, 1);
    EXPECT_EQ(analytics.traces(QStringLiteral("vpn_startup")).size(), 1);
}

TEST_F(DashboardViewModelTest, ConnectWhileReconnectingConfiguresAndStartsAgain)
{
    const QString identifier = connect(kSingapore);
    // Reasserting is published as reconnecting, which unlike connecting and connected does not
    // block a new connect.
    platformReports(identifier, { VpnRawStatus::connected, VpnRawStatus::reasserting });
    ASSERT_EQ(status(), VpnConnectionStatus::reconnecting);

    connect(kTokyo);

    EXPECT_EQ(preferences.calls.filter(QStringLiteral("save:")).size(), 2);
    // One start for each connect, both on the same profile: the second connect rewrote it instead
    // of adding another.
    EXPECT_EQ(preferences.tunnel(identifier).starts, 2);
    EXPECT_EQ(std::get<TunnelProviderProtocol>(
                  *preferences.storedProfile(identifier)->protocolConfiguration),
        expectedProtocol(kTokyo));
    EXPECT_EQ(status(), VpnConnectionStatus::connecting);
}

TEST_F(DashboardViewModelTest, ANewConnectEndsTheUnfinishedAttemptsTraceWithoutAttributes)
{
    connect(kSingapore);
    viewModel->stopConnection();
    connect(kTokyo);

    const auto startup = analytics.traces(QStringLiteral("vpn_startup"));
    // Only the first attempt's trace has been sent, as the second attempt is still connecting. It
    // has the server it was created with but no status and no startup time, because no tunnel
    // status ever ended it.
    ASSERT_EQ(startup.size(), 1);
    EXPECT_EQ(startup[0].value("server_id"), "sg-1");
    EXPECT_FALSE(startup[0].contains("status"));
    EXPECT_FALSE(startup[0].contains("startup_ms"));
}

// A stop while the profile is being configured sets disconnected at once and holds: when the
// configuration completes, no tunnel is started behind the user's back.
TEST_F(DashboardViewModelTest, StopDuringConfigureIsImmediateAndHoldsOnceConfigured)
{
    preferences.holdCompletions(true);
    viewModel->startConnection(kSingapore, kActivation);
    settle();
    // A single step is waiting, the lookup with which a connect begins, so nothing has been saved
    // or started when the stop arrives.
    ASSERT_EQ(preferences.heldCount(), 1);

    viewModel->stopConnection();
    // Checked without letting events run: the stop must show at once and must not wait for the
    // held step.
    EXPECT_EQ(status(), VpnConnectionStatus::disconnected);

    releaseAll();
    const QString identifier = preferences.storedIdentifiers().value(0);
    EXPECT_EQ(preferences.tunnel(identifier).starts, 0);
    EXPECT_EQ(status(), VpnConnectionStatus::disconnected);
    // No start also means no delayed checks, so nothing may be sleeping on the clock.
    EXPECT_EQ(clock.pendingSleeps(), 0u);
    const auto startup = analytics.traces(QStringLiteral("vpn_startup"));
    ASSERT_EQ(startup.size(), 1) << "the attempt ends unmeasured";
    EXPECT_FALSE(startup[0].contains("status"));

    connect(kTokyo); // the next connect works as ever
    EXPECT_EQ(preferences.tunnel(identifier).starts, 1);
    EXPECT_EQ(status(), VpnConnectionStatus::connecting);
}

// A stop and a new start while the first connect still configures: still exactly one connect,
// one saved profile and one started tunnel, for the server of the latest request.
TEST_F(DashboardViewModelTest, AStopAndAStartWhileConfiguringRunOneConnectForTheLatestServer)
{
    preferences.holdCompletions(true);
    viewModel->startConnection(kSingapore, kActivation);
    settle();
    // The first configuration is still held, so stop and start both fall into a running connect.
    // Starting a second one beside it could save two profiles, as neither lookup would see the
    // other's.
    viewModel->stopConnection();
    viewModel->startConnection(kTokyo, kActivation);
    settle();
    EXPECT_EQ(status(), VpnConnectionStatus::connecting);

    releaseAll();
    ASSERT_EQ(preferences.storedIdentifiers().size(), 1)
        << preferences.calls.join(' ').toStdString();
    const QString identifier = preferences.storedIdentifiers().first();
    // One start although two were requested. The protocol below belongs to Tokyo, so the running
    // work must take up the latest request and not finish with the first.
    EXPECT_EQ(preferences.tunnel(identifier).starts, 1);
    EXPECT_EQ(std::get<TunnelProviderProtocol>(
                  *preferences.storedProfile(identifier)->protocolConfiguration),
        expectedProtocol(kTokyo));
    EXPECT_EQ(status(), VpnConnectionStatus::connecting);
    EXPECT_EQ(clock.pendingDelaysMs(), QList<qint64>({ 1000 })) << "one delayed-check task";

    // The one tunnel follows the controls.
    viewModel->stopConnection();
    EXPECT_EQ(preferences.tunnel(identifier).stops, 1);
}

TEST_F(DashboardViewModelTest, UserStopEndsTheSessionAndSkipsTheDisconnectCheck)
{
    const QString identifier = connect();
    // The clock is moved before and after the connected report, so the two measurements can be
    // told apart: 2500 ms belong to the startup and 4000 ms to the session.
    clock.advance(2500ms);
    platformReports(identifier, { VpnRawStatus::connected });
    clock.advance(4000ms);

    viewModel->stopConnection();
    EXPECT_EQ(status(), VpnConnectionStatus::disconnected);
    EXPECT_EQ(preferences.tunnel(identifier).stops, 1);

    const auto startup = analytics.traces(QStringLiteral("vpn_startup"));
    ASSERT_EQ(startup.size(), 1);
    EXPECT_EQ(startup[0].value("status"), "connected");
    EXPECT_EQ(startup[0].value("startup_ms").toLongLong(), 2500);
    const auto session = analytics.traces(QStringLiteral("vpn_session"));
    ASSERT_EQ(session.size(), 1);
    EXPECT_EQ(session[0].value("stop_reason"), "user_stop");
    EXPECT_EQ(session[0].value("duration_ms").toLongLong(), 4000);
    EXPECT_EQ(session[0].value("server_location"), "Singapore");
    EXPECT_EQ(session[0].value("tunnel_mode"), "all_apps");
    // Still 3, the value for connected: the stop sends the session trace at once, before the
    // platform reports disconnecting.
    EXPECT_EQ(session[0].value("last_status_raw").toLongLong(), 3);

    platformReports(identifier, { VpnRawStatus::disconnecting, VpnRawStatus::disconnected });
    // Long enough for every delayed check and for the ten-second wait for a reason, so anything
    // that the stop failed to cancel would show up below.
    clock.advance(60s);
    EXPECT_EQ(preferences.tunnel(identifier).lastDisconnectErrorRequests, 0);
    // The checks at 1 s and 4 s ran before the stop, none after it.
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN delayed status check.")).size(), 2);
    EXPECT_EQ(analytics.traces(QStringLiteral("vpn_session")).size(), 1);
}

// --- Delayed checks ---------------------------------------------------------------------------

// The delayed checks end with a stop and with the controller: nothing stays waiting on the clock.
TEST_F(DashboardViewModelTest, TheDelayedChecksEndWithAStopAndWithTheController)
{
    // After a start exactly one sleep is pending, because each check is scheduled when the one
    // before it has run. No events are drained between a stop or reset and the count of 0, so both
    // must cancel the sleep directly.
    connect();
    ASSERT_EQ(clock.pendingSleeps(), 1u);
    viewModel->stopConnection();
    EXPECT_EQ(clock.pendingSleeps(), 0u);

    connect();
    ASSERT_EQ(clock.pendingSleeps(), 1u);
    viewModel.reset();
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(DashboardViewModelTest, WithoutNotificationsTheDelayedChecksStillFollowTheTunnel)
{
    const QString identifier = connect();
    // The delays of 1, 3, 8 and 15 seconds follow one another, so the checks run 1, 4, 12 and 27
    // seconds after the start. The steps of the clock below land exactly on those times.
    EXPECT_EQ(clock.pendingDelaysMs(), QList<qint64>({ 1000 }));

    clock.advance(1s);
    preferences.tunnel(identifier).status = VpnRawStatus::connected; // no notification
    clock.advance(3s);
    EXPECT_EQ(status(), VpnConnectionStatus::connected);
    clock.advance(8s);
    preferences.tunnel(identifier).status = VpnRawStatus::reasserting;
    clock.advance(15s);
    EXPECT_EQ(status(), VpnConnectionStatus::reconnecting);
    // Shows that the series ends after the fourth check: another minute adds no line and leaves no
    // sleep behind.
    clock.advance(60s);

    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN delayed status check.")),
        QStringList({
            "VPN delayed status check. delaySeconds=1 rawStatus=2 title=connecting",
            "VPN delayed status check. delaySeconds=3 rawStatus=3 title=connected",
            "VPN delayed status check. delaySeconds=8 rawStatus=3 title=connected",
            "VPN delayed status check. delaySeconds=15 rawStatus=4 title=reasserting",
        }));
    // The tunnel changed just after 1 s, but without a notification the change is noticed at the
    // check at 4 s, and the startup is measured up to that moment.
    EXPECT_EQ(analytics.traces(QStringLiteral("vpn_startup")).value(0).value("startup_ms"), 4000);
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(DashboardViewModelTest, ANewStartReplacesThePendingChecks)
{
    // The first series gets as far as its check at 1 s. The second start at 2 s replaces the check
    // due at 4 s and runs its own at 3, 6, 14 and 29 s; the clock ends at 32 s, past all of them.
    const QString identifier = connect();
    clock.advance(2s);
    platformReports(identifier, { VpnRawStatus::disconnected });
    connect();
    clock.advance(30s);

    // The first start's checks end at the second start: one from the first, four from the second.
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN delayed status check.")).size(), 5);
}

// --- Last-disconnect check --------------------------------------------------------------------

TEST_F(DashboardViewModelTest, ADroppedConnectionEndsTheSessionAndAsksWhyOnce)
{
    const QString identifier = connect();
    platformReports(identifier, { VpnRawStatus::connected });
    clock.advance(1500ms);
    // Has to be in place before the drop is reported, as the view model asks for the reason while
    // handling that report.
    preferences.tunnel(identifier).lastDisconnectError
        = connectionError(VpnErrors::ConnectionCode::serverDisconnected);

    // The second, equal report must not lead to another question: only the step from a live
    // connection to disconnected counts.
    platformReports(identifier, { VpnRawStatus::disconnected, VpnRawStatus::disconnected });
    clock.advance(30s);

    EXPECT_EQ(preferences.tunnel(identifier).lastDisconnectErrorRequests, 1);
    const auto session = analytics.traces(QStringLiteral("vpn_session"));
    ASSERT_EQ(session.size(), 1);
    EXPECT_EQ(session[0].value("stop_reason"), "disconnected");
    EXPECT_EQ(session[0].value("duration_ms").toLongLong(), 1500);
    // The session trace is held back until the answer is there, so it can carry a reason. The
    // message contains none of the known words, hence unknown.
    EXPECT_EQ(session[0].value("disconnect_error_code"), "unknown") << "the reason lands";
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN last disconnect")),
        QStringList({ "VPN last disconnect failed. domain=NEVPNConnectionErrorDomain code=16 "
                      "description=The tunnel ended. userInfo={}" }));
    ASSERT_EQ(crashes.errors.size(), 1);
    EXPECT_EQ(crashes.errors[0].code, 16);
    // Only the provider-missing code removes profiles.
    EXPECT_EQ(preferences.storedIdentifiers(), QStringList({ identifier }));
}

// The session trace waits for the answer, but not for ever: a platform that never answers lets
// it go after ten seconds, measured as of the drop and without a reason.
TEST_F(DashboardViewModelTest, ASessionTraceWaitsForTheReasonAtMostTenSeconds)
{
    const QString identifier = connect();
    platformReports(identifier, { VpnRawStatus::connected });
    clock.advance(2s);
    // Held only from here on, so the connect itself completes normally and just the answer about
    // the disconnect is kept back.
    preferences.holdCompletions(true);
    platformReports(identifier, { VpnRawStatus::disconnected });
    ASSERT_EQ(preferences.tunnel(identifier).lastDisconnectErrorRequests, 1);

    // One millisecond short of the limit, so this step and the next fix the wait at exactly ten
    // seconds.
    clock.advance(9999ms);
    EXPECT_TRUE(analytics.traces(QStringLiteral("vpn_session")).isEmpty());
    clock.advance(1ms);
    const auto session = analytics.traces(QStringLiteral("vpn_session"));
    ASSERT_EQ(session.size(), 1);
    EXPECT_EQ(session[0].value("stop_reason"), "disconnected");
    // The 2 seconds up to the drop, not the 12 that have passed when the trace is sent: the
    // duration is fixed at the drop, before the wait begins.
    EXPECT_EQ(session[0].value("duration_ms").toLongLong(), 2000);
    EXPECT_FALSE(session[0].contains("disconnect_error_code"));

    // A late answer is still logged, and sends nothing more.
    preferences.tunnel(identifier).lastDisconnectError
        = connectionError(VpnErrors::ConnectionCode::serverDisconnected);
    releaseAll();
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN last disconnect failed.")).size(), 1);
    clock.advance(30s);
    EXPECT_EQ(analytics.traces(QStringLiteral("vpn_session")).size(), 1);
}

TEST_F(DashboardViewModelTest, WithoutAReasonTheCheckSaysSo)
{
    const QString identifier = connect();
    // No error was set on the fake tunnel, so the answer is empty. That is logged with a line of
    // its own and is not reported as a crash error.
    platformReports(identifier, { VpnRawStatus::connected, VpnRawStatus::disconnected });

    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN last disconnect")),
        QStringList({ "VPN last disconnect error unavailable." }));
    EXPECT_TRUE(crashes.errors.isEmpty());
}

TEST_F(DashboardViewModelTest, AStartThatGoesStraightToDisconnectedMakesNoCheck)
{
    // The start succeeds but leaves the fake tunnel as it was, so the status read after it is
    // disconnected and connecting is never seen from the platform.
    preferences.statusOnStart.reset();
    const QString identifier = connect();

    EXPECT_EQ(status(), VpnConnectionStatus::disconnected);
    platformReports(identifier, { VpnRawStatus::disconnected });
    const auto startup = analytics.traces(QStringLiteral("vpn_startup"));
    ASSERT_EQ(startup.size(), 1);
    EXPECT_EQ(startup[0].value("status"), "disconnected");
    // The reason is asked for only when a tunnel drops from a live state. Here both the status
    // after the start and the later report say disconnected, so there was nothing to drop from.
    EXPECT_EQ(preferences.tunnel(identifier).lastDisconnectErrorRequests, 0);
}

TEST_F(DashboardViewModelTest, ProviderMissingRemovesEveryStaleProfileForAFreshOne)
{
    // The six profiles cover the removal rule. A profile goes if it uses the tunnel protocol and
    // has either the program's bundle identifier or its description: own matches both,
    // foreign-brivane the description, own-undescribed the identifier. The other three stay, two
    // because they have no tunnel protocol and foreign because neither mark matches.
    preferences.addStoredProfile(
        storedProfile("own", QStringLiteral("Brivane"), tunnelProtocol(kBundleId)));
    preferences.addStoredProfile(storedProfile(
        "foreign-brivane", QStringLiteral("Brivane"), tunnelProtocol(QStringLiteral("com.x"))));
    preferences.addStoredProfile(storedProfile(
        "other-kind", QStringLiteral("Brivane"), OtherVpnProtocol { QStringLiteral("ikev2"), {} }));
    preferences.addStoredProfile(storedProfile("no-protocol", QStringLiteral("Brivane"), {}));
    preferences.addStoredProfile(
        storedProfile("own-undescribed", std::nullopt, tunnelProtocol(kBundleId)));
    preferences.addStoredProfile(storedProfile(
        "foreign", QStringLiteral("Other VPN"), tunnelProtocol(QStringLiteral("com.x"))));

    connect();
    // The connect has taken the first own profile, so it is this tunnel whose answer starts the
    // recovery. The drop comes straight from connecting, which is enough for the question to be
    // asked.
    preferences.tunnel("own").lastDisconnectError
        = connectionError(VpnErrors::ConnectionCode::providerMissing);
    const VpnConnectionStatus before = status();
    platformReports("own", { VpnRawStatus::disconnected });

    EXPECT_EQ(
        preferences.storedIdentifiers(), QStringList({ "other-kind", "no-protocol", "foreign" }));
    // Each removed profile also has its tunnel stopped, even those that were never started here; a
    // profile that is kept is not touched.
    EXPECT_EQ(preferences.tunnel("own").stops, 1);
    EXPECT_EQ(preferences.tunnel("foreign-brivane").stops, 1);
    EXPECT_EQ(preferences.tunnel("own-undescribed").stops, 1);
    EXPECT_EQ(preferences.tunnel("foreign").stops, 0);
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN removed stale manager.")),
        QStringList({
            "VPN removed stale manager. localizedDescription=Brivane",
            "VPN removed stale manager. localizedDescription=Brivane",
            "VPN removed stale manager. localizedDescription=none",
        }));
    EXPECT_EQ(vpnLines().last(),
        "VPN stale manager removed after provider missing error. Try connecting again.");
    EXPECT_NE(before, VpnConnectionStatus::disconnected);
    EXPECT_EQ(status(), VpnConnectionStatus::disconnected);

    // The next connect writes a fresh profile.
    preferences.calls.clear();
    connect();
    // Position 0 is the lookup, which finds no own profile any more, so a new one is saved. With
    // the three that were kept, that makes four.
    EXPECT_EQ(preferences.calls.value(1), "save:new");
    EXPECT_EQ(preferences.storedProfiles().size(), 4);
}

// The reason of a drop arrives after the user connected again: the recovery must not remove the
// profile that newer connect saved, nor stop its tunnel.
TEST_F(DashboardViewModelTest, ProviderMissingNeverRemovesAProfileANewerConnectSaved)
{
    const QString identifier = connect();
    platformReports(identifier, { VpnRawStatus::connected });
    preferences.tunnel(identifier).lastDisconnectError
        = connectionError(VpnErrors::ConnectionCode::providerMissing);
    preferences.holdCompletions(true);
    platformReports(identifier, { VpnRawStatus::disconnected });
    // Only the question about the disconnect is outstanding, so the new connect below overtakes
    // its answer.
    ASSERT_EQ(preferences.heldCount(), 1) << "the answer waits";

    // This connect reuses the same profile. When the answer arrives, its identifier would still
    // match the removal rule, so the recovery must notice the newer connect and not judge by the
    // profile alone.
    viewModel->startConnection(kTokyo, kActivation);
    releaseAll();

    EXPECT_EQ(preferences.storedIdentifiers(), QStringList({ identifier }));
    // One start from each connect. Together with no stops, this shows that the newer tunnel was
    // left running.
    EXPECT_EQ(preferences.tunnel(identifier).starts, 2);
    EXPECT_EQ(preferences.tunnel(identifier).stops, 0);
    EXPECT_EQ(status(), VpnConnectionStatus::connecting);
    EXPECT_EQ(
        console.linesStartingWith(QStringLiteral("VPN stale manager removal skipped")).size(), 1);
    EXPECT_TRUE(console.linesStartingWith(QStringLiteral("VPN removed stale manager")).isEmpty());
}

// A connect requested while the recovery removes profiles waits for it, then writes a fresh
// profile: one recovery and one connect, one after the other.
TEST_F(DashboardViewModelTest, AConnectDuringTheRecoveryWaitsForItAndWritesAFreshProfile)
{
    const QString identifier = connect();
    platformReports(identifier, { VpnRawStatus::connected });
    preferences.tunnel(identifier).lastDisconnectError
        = connectionError(VpnErrors::ConnectionCode::providerMissing);
    preferences.holdCompletions(true);
    platformReports(identifier, { VpnRawStatus::disconnected });
    preferences.releaseHeld(); // the answer: the recovery starts and waits on the preferences
    settle();
    // The answer has been delivered and the recovery now waits on a lookup of its own, so the
    // removal has not happened yet when the connect arrives.
    ASSERT_EQ(preferences.heldCount(), 1);
    ASSERT_EQ(preferences.calls.last(), "loadAll");

    preferences.calls.clear();
    viewModel->startConnection(kTokyo, kActivation);
    // The request is visible at once, even though its work has to wait for the recovery.
    EXPECT_EQ(status(), VpnConnectionStatus::connecting);
    releaseAll();

    ASSERT_EQ(preferences.storedIdentifiers().size(), 1);
    const QString fresh = preferences.storedIdentifiers().first();
    EXPECT_NE(fresh, identifier);
    // The removal comes before the connect's lookup. The other way round, the lookup would find
    // the old profile, save into it and then lose it to the recovery.
    EXPECT_EQ(preferences.calls.mid(0, 3),
        QStringList({ "remove:" + identifier, "loadAll", "save:new" }));
    EXPECT_EQ(preferences.tunnel(fresh).starts, 1);
    EXPECT_EQ(
        std::get<TunnelProviderProtocol>(*preferences.storedProfile(fresh)->protocolConfiguration),
        expectedProtocol(kTokyo));
    EXPECT_EQ(status(), VpnConnectionStatus::connecting);
}

TEST_F(DashboardViewModelTest, AFailedRemovalStopsTheRecoveryAndKeepsTheRest)
{
    for (const char *identifier : { "a", "b", "c" }) {
        preferences.addStoredProfile(
            storedProfile(identifier, QStringLiteral("Brivane"), tunnelProtocol(kBundleId)));
    }
    // The results are used in order: the first removal succeeds and the second is refused. So a
    // goes, b fails and c is never reached, which is why its tunnel is not stopped either.
    preferences.script(FakeVpnPreferences::Operation::remove,
        { std::nullopt,
            VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationUnknown,
                QStringLiteral("Removal refused.")) });

    connect();
    preferences.tunnel("a").lastDisconnectError
        = connectionError(VpnErrors::ConnectionCode::providerMissing);
    platformReports("a", { VpnRawStatus::disconnected });

    EXPECT_EQ(preferences.storedIdentifiers(), QStringList({ "b", "c" }));
    EXPECT_EQ(preferences.tunnel("c").stops, 0);
    // The shorter prefix catches both kinds of line, removed and remove. The refusal is logged
    // twice, by the single removal and by the recovery around it.
    EXPECT_EQ(console.linesStartingWith(QStringLiteral("VPN remove")),
        QStringList({
            "VPN removed stale manager. localizedDescription=Brivane",
            "VPN remove manager preferences failed. domain=NEVPNErrorDomain code=6 "
            "description=Removal refused. userInfo={}",
            "VPN remove stale managers after provider missing failed. domain=NEVPNErrorDomain "
            "code=6 description=Removal refused. userInfo={}",
        }));
    // The closing message, which invites the user to connect again, belongs to a complete recovery
    // only.
    EXPECT_TRUE(console.linesStartingWith(QStringLiteral("VPN stale manager removed")).isEmpty());
    EXPECT_EQ(preferences.createdProfiles, 0);
}

TEST_F(DashboardViewModelTest, NoLineOrReportCarriesTheVlessUserId)
{
    const QString identifier = connect();
    // Leads the run through connect, drop and recovery, so the lines and events of all three exist
    // before they are searched. The configuration is built from the activation, so its vpnUserId
    // passes through this code and could slip into a message.
    preferences.tunnel(identifier).lastDisconnectError
        = connectionError(VpnErrors::ConnectionCode::providerMissing);
    platformReports(identifier, { VpnRawStatus::connected, VpnRawStatus::disconnected });

    EXPECT_FALSE(console.lines().join('\n').contains(kActivation.vpnUserId));
    for (const auto &event : analytics.events) {
        for (const QVariant &value : event.parameters) {
            EXPECT_FALSE(value.toString().contains(kActivation.vpnUserId));
        }
    }
}
