/*
 * Runs the status bar controller, the connection view model and the window lifecycle controller
 * together on fakes of the platform. A status change goes from the fake preferences through the
 * event queue to the view model, and reaches the menu only on a later turn of the fake window
 * system. settle() works off both queues; tests about the gap between them call
 * test::drainEvents() alone and look at the menu before the turn runs. Sessions are written
 * through separate SessionStore objects over the same fake storage that the controller reads.
 * Nothing is in the menu until configure() has run.
 */
#include "fakes/FakeClock.h"
#include "fakes/FakeSecureItemStore.h"
#include "fakes/FakeStatusBar.h"
#include "fakes/FakeUserDefaults.h"
#include "fakes/FakeVpnPreferences.h"
#include "fakes/FakeWindowSystem.h"
#include "fakes/RecordingAnalyticsLogger.h"
#include "fakes/RecordingCrashReporter.h"
#include "shell/MacStatusBarController.h"
#include "shell/MacStatusBarInstaller.h"
#include "shell/MacWindowLifecycleController.h"
#include "startup/SessionStore.h"
#include "support/ConsoleCapture.h"
#include "support/RunTask.h"
#include "support/TestServers.h"
#include "tunnel/DashboardViewModel.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kBundleId = QStringLiteral("com.brivane.quillon.VPNService");

using test::server;

const VpnServer kSingapore = server(QStringLiteral("sg-1"), QStringLiteral("Singapore"));
const VpnServer kTokyo = server(QStringLiteral("jp-2"), QStringLiteral("Tokyo"));
// The second field is the id of kSingapore, so a test that expects kTokyo has to save it as the
// selected server.
const DeviceActivation kActivation { QStringLiteral("6f1c2d3e-aaaa-4bbb-8ccc-0123456789ab"),
    QStringLiteral("sg-1") };

class StatusBarControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With these two assets the logo is found without the fallback shield. The test of the
        // first configure relies on that, as it expects exactly one console line.
        bar.assets = { QStringLiteral("AppLogo"), QStringLiteral("AppIcon") };
        // A started tunnel stays at connecting, which is the status the connect tests expect after
        // settle().
        preferences.statusOnStart = VpnRawStatus::connecting;
        vpn = std::make_unique<DashboardViewModel>(
            preferences, Telemetry { analytics, clock }, crashes, clock);
        controller = std::make_unique<MacStatusBarController>(
            bar, windows, lifecycle, SessionStore(defaults, secureItems));
    }

    void TearDown() override
    {
        // The controller goes first because it uses the view model. Work that both left in the
        // queues then runs while the fakes still exist, and the last drain takes what the released
        // completions post.
        controller.reset();
        vpn.reset();
        settle();
        preferences.releaseHeld();
        test::drainEvents();
    }

    // Lets platform completions and main-queue work run until nothing is left.
    void settle()
    {
        // Draining events can queue turns and a turn can post events, so both must be found empty
        // in the same round. After a status change, the first round delivers it and runs the
        // queued turn; the second runs none, drains once more, sees none pending and returns. The
        // limit of ten rounds keeps work that queues itself again from hanging the test.
        for (int i = 0; i < 10; ++i) {
            test::drainEvents();
            if (windows.runPendingTurns() == 0) {
                test::drainEvents();
                if (windows.pendingTurns() == 0) {
                    return;
                }
            }
        }
    }

    void configure()
    {
        controller->configure(vpn.get());
        // The profile lookup answers through the event queue, so the menu shows a saved profile's
        // status only after this.
        settle();
    }

    // A saved profile of this program whose tunnel reports the raw status.
    QString savedProfile(int rawStatus)
    {
        TunnelProviderProtocol protocol;
        protocol.providerBundleIdentifier = kBundleId;
        protocol.serverAddress = kSingapore.name;
        const QString id = preferences.addStoredProfile(
            { QString(), QStringLiteral("Brivane"), true, VpnProtocolConfiguration(protocol) });
        // Sets the field without announcing a change, unlike setStatus(). The status is therefore
        // noticed by the lookup of the next configure(), and this helper belongs before it.
        preferences.tunnel(id).status = rawStatus;
        return id;
    }

    // Without an argument no selection is written, and the server named by the activation is the
    // one left to use.
    void storeSession(const std::optional<QString> &selectedServerId = std::nullopt)
    {
        SessionStore store(defaults, secureItems);
        store.saveActivation(kActivation);
        store.saveServers({ kSingapore, kTokyo });
        if (selectedServerId) {
            store.saveSelectedServerId(*selectedServerId);
        }
    }

    FakeStatusBar::Menu &menu() { return *bar.lastItem().menu; }
    // Positions are those of the installed menu: 0 status, 1 hint, 2 separator, 3 toggle, 4 open,
    // 5 separator, 6 quit. Needs a configure() first; a new entry in the menu shifts the indices
    // used below.
    FakeStatusBar::Entry &entry(int index) { return menu().entries.at(std::size_t(index)); }
    FakeStatusBar::Entry &statusLine() { return entry(0); }
    FakeStatusBar::Entry &hintLine() { return entry(1); }
    FakeStatusBar::Entry &toggle() { return entry(3); }

    // Each configure() makes one "loadAll" call, so this count tells how often the controller was
    // configured.
    int profileLookups() const { return int(preferences.calls.count(QStringLiteral("loadAll"))); }

    // The fakes come before the objects that hold references to them, and so outlive them even if
    // TearDown() did not reset those.
    FakeClock clock;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    FakeVpnPreferences preferences;
    FakeUserDefaults defaults;
    FakeSecureItemStore secureItems;
    FakeWindowSystem windows;
    FakeStatusBar bar;
    MacWindowLifecycleController lifecycle { windows };
    std::unique_ptr<DashboardViewModel> vpn;
    std::unique_ptr<MacStatusBarController> controller;
};

// --- The item and its menu ----------------------------------------------------------------------

TEST_F(StatusBarControllerTest, TheFirstConfigureInstallsTheItemWithItsSevenEntries)
{
    ConsoleCapture console;
    configure();

    ASSERT_EQ(bar.items().size(), 1u);
    const FakeStatusBar::Item &item = bar.lastItem();
    EXPECT_EQ(item.toolTip, QStringLiteral("Brivane"));
    ASSERT_TRUE(item.menu);
    const auto &entries = item.menu->entries;
    ASSERT_EQ(entries.size(), 7u);

    // An empty title stands for a separator here, and the loop checks both properties against it.
    const QStringList titles { "Disconnected", MacStatusBarController::hintText(), "",
        "Connect VPN", "Open Quillon", "", "Quit Brivane" };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].separator, titles[qsizetype(i)].isEmpty());
        EXPECT_EQ(entries[i].title, titles[qsizetype(i)]);
    }
    EXPECT_FALSE(entries[0].action) << "the status line is informational";
    EXPECT_FALSE(entries[1].action);
    EXPECT_TRUE(entries[3].action);
    EXPECT_TRUE(entries[4].action);
    EXPECT_TRUE(entries[6].action);
    EXPECT_EQ(entries[6].keyEquivalent, QStringLiteral("q"));
    EXPECT_TRUE(entries[3].keyEquivalent.isEmpty());
    EXPECT_FALSE(entries[3].image);
    EXPECT_EQ(console.lines(), QStringList { "Mac status bar item installed." });
}

TEST_F(StatusBarControllerTest, EveryConfigureRepeatsTheProfileLookupButKeepsTheOneItem)
{
    ConsoleCapture console;
    configure();
    configure();
    configure();

    EXPECT_EQ(bar.items().size(), 1u);
    // Three calls give three lookups, but one item and one console line: only the installation is
    // skipped when repeated.
    EXPECT_EQ(profileLookups(), 3);
    EXPECT_EQ(console.lines().count(QStringLiteral("Mac status bar item installed.")), 1);
}

TEST_F(StatusBarControllerTest, TheHintLineFollowsTheStoredSession)
{
    configure();
    EXPECT_TRUE(hintLine().hidden == false) << "no stored session yet";

    storeSession();
    // Storing a session notifies nobody, so the hint changes only once the controller looks at the
    // store again.
    configure();
    EXPECT_TRUE(hintLine().hidden);
}

TEST_F(StatusBarControllerTest, TheHintLineIsBroughtUpToDateEachTimeTheMenuOpens)
{
    configure();
    ASSERT_FALSE(hintLine().hidden);

    // The window's startup stores the session; no status changes on the way.
    storeSession();
    menu().open();
    EXPECT_TRUE(hintLine().hidden);

    // An empty server list is enough to undo the session although the activation is still stored,
    // and the next opening must show the hint again.
    SessionStore(defaults, secureItems).saveServers({});
    menu().open();
    EXPECT_FALSE(hintLine().hidden);
}

TEST_F(StatusBarControllerTest, AStoredSessionWithoutAnAcceptableServerIsNoSession)
{
    SessionStore store(defaults, secureItems);
    // The activation names a server that the empty list cannot supply. An activation alone must
    // not hide the hint.
    store.saveActivation({ kActivation.vpnUserId, QStringLiteral("gone") });
    store.saveServers({});
    configure();

    EXPECT_FALSE(hintLine().hidden);
}

// --- Texts, symbols and enabled states by status ------------------------------------------------

struct StatusCase {
    const char *name;
    int rawStatus;
    VpnConnectionStatus status;
    QString title;
    QString symbol;
    QString toggleTitle;
    bool toggleEnabled;
};

class MenuByStatusTest : public StatusBarControllerTest,
                         public ::testing::WithParamInterface<StatusCase> { };

TEST_P(MenuByStatusTest, StatusLineAndToggleFollowTheStatusChange)
{
    const QString profile = savedProfile(VpnRawStatus::disconnected);
    configure();
    ASSERT_EQ(vpn->vpnStatus(), VpnConnectionStatus::disconnected);
    // Fixes the starting point, so that the texts checked below come from the change and are not
    // left from configure().
    ASSERT_EQ(statusLine().title, QStringLiteral("Disconnected"));

    preferences.setStatus(profile, GetParam().rawStatus);
    settle();

    ASSERT_EQ(vpn->vpnStatus(), GetParam().status);
    EXPECT_EQ(statusLine().title, GetParam().title);
    ASSERT_TRUE(statusLine().image);
    EXPECT_EQ(statusLine().image->source, StatusImage::Source::symbol);
    EXPECT_EQ(statusLine().image->name, GetParam().symbol);
    EXPECT_TRUE(statusLine().image->accessibilityDescription.isEmpty());
    EXPECT_EQ(toggle().title, GetParam().toggleTitle);
    EXPECT_EQ(toggle().enabled, GetParam().toggleEnabled);
}

TEST_P(MenuByStatusTest, TheMenuShowsTheStatusFoundAtConfigure)
{
    // No change is announced here; the texts can only come from the profile lookup.
    savedProfile(GetParam().rawStatus);
    configure();

    EXPECT_EQ(statusLine().title, GetParam().title);
    EXPECT_EQ(statusLine().image->name, GetParam().symbol);
    EXPECT_EQ(toggle().title, GetParam().toggleTitle);
    EXPECT_EQ(toggle().enabled, GetParam().toggleEnabled);
}

// "Connect VPN" belongs to disconnected alone. The two statuses in between share the plain shield
// and a disabled "Disconnect VPN", and differ only in the status line.
INSTANTIATE_TEST_SUITE_P(Statuses, MenuByStatusTest,
    ::testing::Values(
        StatusCase { "disconnected", VpnRawStatus::disconnected, VpnConnectionStatus::disconnected,
            "Disconnected", "shield.slash", "Connect VPN", true },
        StatusCase { "connecting", VpnRawStatus::connecting, VpnConnectionStatus::connecting,
            "Connecting", "shield", "Disconnect VPN", false },
        StatusCase { "connected", VpnRawStatus::connected, VpnConnectionStatus::connected,
            "Connected", "shield.fill", "Disconnect VPN", true },
        StatusCase { "reconnecting", VpnRawStatus::reasserting, VpnConnectionStatus::reconnecting,
            "Reconnecting", "shield", "Disconnect VPN", false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StatusBarControllerTest, TheMenuIsRefreshedOnALaterTurnNotInsideTheNotification)
{
    const QString profile = savedProfile(VpnRawStatus::disconnected);
    configure();

    preferences.setStatus(profile, VpnRawStatus::connected);
    // Delivers the status to the view model but runs no window system turn, which opens the gap
    // this test is about.
    test::drainEvents();
    ASSERT_EQ(vpn->vpnStatus(), VpnConnectionStatus::connected);
    EXPECT_EQ(statusLine().title, QStringLiteral("Disconnected"));

    windows.runPendingTurns();
    EXPECT_EQ(statusLine().title, QStringLiteral("Connected"));
}

TEST_F(StatusBarControllerTest, ReconfiguringReplacesTheSubscription)
{
    const QString profile = savedProfile(VpnRawStatus::disconnected);
    configure();
    configure();
    // Turns left over from the two configures would be counted below.
    settle();

    preferences.setStatus(profile, VpnRawStatus::connected);
    test::drainEvents();
    // Counted before the turn runs. If the first subscription were still alive, the one change
    // would have queued two turns.
    EXPECT_EQ(windows.pendingTurns(), 1) << "one task per notification, not one per configure";
}

// --- The logo
// -------------------------------------------------------------------------------------

struct LogoCase {
    const char *name;
    QStringList assets;
    bool symbolAvailable;
    std::optional<StatusImage> expected;
    bool logsFallback;
};

class LogoTest : public StatusBarControllerTest, public ::testing::WithParamInterface<LogoCase> { };

TEST_P(LogoTest, TheLogoFallsBackInOrder)
{
    // The controller already exists, but it looks for its logo when the item is installed, so the
    // assets can still be replaced before configure().
    bar.assets = QSet<QString>(GetParam().assets.begin(), GetParam().assets.end());
    if (!GetParam().symbolAvailable) {
        bar.missingSymbols.insert(QStringLiteral("shield.fill"));
    }
    ConsoleCapture console;
    configure();

    EXPECT_EQ(bar.lastItem().buttonImage, GetParam().expected);
    // Searches the lines instead of comparing them all, because the installation line is printed
    // as well.
    EXPECT_EQ(console.lines().contains(
                  QStringLiteral("Mac status bar app icon asset missing; using fallback shield.")),
        GetParam().logsFallback);
}

StatusImage asset(const char *name, bool isTemplate)
{
    return { StatusImage::Source::asset, QLatin1String(name), {}, isTemplate };
}

// Each row takes away the best remaining choice: menu bar logo, app logo, app icon, symbol,
// nothing. Only the menu bar logo is used as it is; the others are template images. The last row
// still expects the fallback line, although the symbol is missing too.
INSTANTIATE_TEST_SUITE_P(Assets, LogoTest,
    ::testing::Values(LogoCase { "menuBarLogoAsIs", { "MacMenuBarLogo", "AppLogo", "AppIcon" },
                          true, asset("MacMenuBarLogo", false), false },
        LogoCase { "appLogo", { "AppLogo", "AppIcon" }, true, asset("AppLogo", true), false },
        LogoCase { "appIcon", { "AppIcon" }, true, asset("AppIcon", true), false },
        LogoCase { "shield", {}, true,
            StatusImage { StatusImage::Source::symbol, "shield.fill", "Brivane", true }, true },
        LogoCase { "nothing", {}, false, std::nullopt, true }),
    [](const auto &info) { return std::string(info.param.name); });

// --- Connect and disconnect from the menu --------------------------------------------------------

TEST_F(StatusBarControllerTest, ConnectWithAStoredSessionUsesTheSelectedServerWithoutAWindow)
{
    // The activation names Singapore, so finding Tokyo in the saved profile proves that the user's
    // selection comes first.
    storeSession(kTokyo.id);
    int opened = 0;
    lifecycle.setOpenWindowAction([&opened] { ++opened; });
    configure();

    ASSERT_TRUE(menu().choose(QStringLiteral("Connect VPN")));
    settle();

    EXPECT_EQ(vpn->vpnStatus(), VpnConnectionStatus::connecting);
    // No profile existed before, so the connect itself must have created this one.
    ASSERT_EQ(preferences.storedProfiles().size(), 1);
    const auto protocol
        = std::get<TunnelProviderProtocol>(*preferences.storedProfiles()[0].protocolConfiguration);
    EXPECT_EQ(protocol.serverAddress, kTokyo.name);
    EXPECT_EQ(
        protocol.providerConfiguration.value(QStringLiteral("serverAddress")), kTokyo.address);
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(windows.broughtToFront.isEmpty());
    EXPECT_TRUE(hintLine().hidden);
    EXPECT_EQ(toggle().title, QStringLiteral("Disconnect VPN"));
    EXPECT_FALSE(toggle().enabled);
}

TEST_F(StatusBarControllerTest, ConnectWithoutAStoredSessionShowsTheHintAndOpensTheWindow)
{
    // Opens a scene instead of counting calls, so the test can tell which scene was asked for.
    lifecycle.setOpenWindowAction([this] { windows.openScene(QStringLiteral("main")); });
    configure();
    hintLine().hidden = true; // as a menu built before any session was lost

    ASSERT_TRUE(menu().choose(QStringLiteral("Connect VPN")));
    settle();

    EXPECT_FALSE(hintLine().hidden);
    EXPECT_EQ(windows.openedScenes, QStringList { QStringLiteral("main") });
    EXPECT_EQ(vpn->vpnStatus(), VpnConnectionStatus::disconnected);
    EXPECT_TRUE(preferences.storedProfiles().isEmpty());
    // Not even an attempt to save a new profile may be made without a session.
    EXPECT_FALSE(preferences.calls.contains(QStringLiteral("save:new")));
}

TEST_F(StatusBarControllerTest, TheToggleDisconnectsWhenConnected)
{
    const QString profile = savedProfile(VpnRawStatus::connected);
    configure();

    ASSERT_TRUE(menu().choose(QStringLiteral("Disconnect VPN")));
    settle();

    EXPECT_EQ(preferences.tunnel(profile).stops, 1);
    EXPECT_EQ(vpn->vpnStatus(), VpnConnectionStatus::disconnected);
    EXPECT_EQ(toggle().title, QStringLiteral("Connect VPN"));
}

// The menu is brought up to date a turn after a status change: a "Connect VPN" chosen in that turn,
// while the window's connect already runs, is the toggle the menu now shows disabled. It does
// nothing, rather than stop the connect the user asked for twice.
TEST_F(StatusBarControllerTest, AToggleChosenBeforeTheMenuFollowedAConnectLeavesTheConnect)
{
    storeSession(kTokyo.id);
    configure();
    // The status is connecting as soon as this returns. Without a settle() the menu still offers
    // "Connect VPN", which is the moment to be tested.
    vpn->startConnection(kTokyo, kActivation); // the window's switch
    ASSERT_EQ(vpn->vpnStatus(), VpnConnectionStatus::connecting);
    ASSERT_EQ(toggle().title, QStringLiteral("Connect VPN"));

    ASSERT_TRUE(menu().choose(QStringLiteral("Connect VPN")));
    settle();

    ASSERT_EQ(preferences.storedProfiles().size(), 1);
    // The controller has to go by the current status as well as by the title chosen: a plain
    // toggle would see connecting and stop the tunnel.
    EXPECT_EQ(preferences.tunnel(preferences.storedProfiles()[0].identifier).stops, 0);
    EXPECT_EQ(vpn->vpnStatus(), VpnConnectionStatus::connecting);
    EXPECT_FALSE(toggle().enabled);
}

// "Disconnect VPN" chosen in the turn in which the connected tunnel began to reconnect still stops
// it, as in any status but disconnected; chosen after the tunnel went down, it starts nothing.
TEST_F(StatusBarControllerTest, ADisconnectChosenBeforeTheMenuFollowedAChangeNeverConnects)
{
    // With a session stored, a connect would be possible. Otherwise the second half, which expects
    // no start, would prove nothing.
    storeSession(kTokyo.id);
    const QString profile = savedProfile(VpnRawStatus::connected);
    configure();
    ASSERT_EQ(toggle().title, QStringLiteral("Disconnect VPN"));

    preferences.setStatus(profile, VpnRawStatus::reasserting);
    test::drainEvents(); // the status reaches the controller; the menu follows on the next turn
    ASSERT_EQ(vpn->vpnStatus(), VpnConnectionStatus::reconnecting);
    ASSERT_EQ(toggle().title, QStringLiteral("Disconnect VPN"));
    ASSERT_TRUE(menu().choose(QStringLiteral("Disconnect VPN")));
    settle();
    EXPECT_EQ(preferences.tunnel(profile).stops, 1);
    EXPECT_EQ(vpn->vpnStatus(), VpnConnectionStatus::disconnected);

    // Taken as a baseline, so that only starts caused by the second choice count. The tunnel is
    // then brought up and down again to get an outdated "Disconnect VPN" while disconnected.
    const int starts = preferences.tunnel(profile).starts;
    preferences.setStatus(profile, VpnRawStatus::connected);
    settle();
    ASSERT_EQ(toggle().title, QStringLiteral("Disconnect VPN"));
    preferences.setStatus(profile, VpnRawStatus::disconnected);
    test::drainEvents();
    ASSERT_EQ(vpn->vpnStatus(), VpnConnectionStatus::disconnected);
    ASSERT_TRUE(menu().choose(QStringLiteral("Disconnect VPN")));
    settle();
    EXPECT_EQ(preferences.tunnel(profile).starts, starts);
    EXPECT_EQ(vpn->vpnStatus(), VpnConnectionStatus::disconnected);
    // A connect would also save the profile, so the absence of saves confirms that none was begun.
    EXPECT_TRUE(preferences.calls.filter(QStringLiteral("save:")).isEmpty());
}

TEST_F(StatusBarControllerTest, MenuActionsDoNothingOnceTheConnectionControllerIsGone)
{
    // Stored so that the toggle would have something to connect with if it still acted.
    storeSession();
    configure();
    vpn.reset();

    // Called directly, since the controller was handed a bare pointer and must notice by itself
    // that the view model is gone. It must not fall back to opening the window either.
    controller->toggleVpn();
    settle();

    EXPECT_TRUE(windows.openedScenes.isEmpty());
    EXPECT_TRUE(preferences.storedProfiles().isEmpty());
}

// --- Opening the window and quitting ------------------------------------------------------------

enum class Pick { main, firstNotMiniaturized, firstWindow, none };

struct OpenCase {
    const char *name;
    bool mainWindowKnown;
    QList<bool> miniaturized; // the application's windows, in order
    Pick pick;
    int index; // of the picked window among the listed ones
};

class OpenMainWindowTest : public StatusBarControllerTest,
                           public ::testing::WithParamInterface<OpenCase> { };

TEST_P(OpenMainWindowTest, BringsTheRightWindowForward)
{
    QList<QObject *> listed;
    for (const bool mini : GetParam().miniaturized) {
        listed.append(windows.addWindow(!mini, mini));
    }
    QObject *main = nullptr;
    if (GetParam().mainWindowKnown) {
        // Added last and miniaturized, so nothing but being known to the lifecycle controller can
        // put it ahead of the two open windows.
        main = windows.addWindow(false, true);
        lifecycle.configure(main);
    }
    int opened = 0;
    lifecycle.setOpenWindowAction([&opened] { ++opened; });
    // Starts from the other policy, so that regular below is the work of openMainWindow().
    windows.setActivationPolicy(ActivationPolicy::accessory);

    controller->openMainWindow();

    EXPECT_EQ(windows.activationPolicy(), ActivationPolicy::regular);
    // The stored action runs in every case, also when a window is already there to be brought
    // forward.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(windows.activations, 1);
    switch (GetParam().pick) {
    case Pick::none:
        EXPECT_TRUE(windows.broughtToFront.isEmpty());
        break;
    case Pick::main:
        EXPECT_EQ(windows.broughtToFront, QList<QObject *> { main });
        break;
    default:
        EXPECT_EQ(windows.broughtToFront, QList<QObject *> { listed.at(GetParam().index) });
        // Matters for "onlyMiniaturized", where the picked window has to be restored as well as
        // raised.
        EXPECT_FALSE(windows.isMiniaturized(listed.at(GetParam().index)));
        break;
    }
}

// With { true, false, false } the first window is miniaturized and index 1 is picked; with { true,
// true } no open one is left and index 0 is taken.
INSTANTIATE_TEST_SUITE_P(Windows, OpenMainWindowTest,
    ::testing::Values(OpenCase { "knownMainWindow", true, { false, false }, Pick::main, 0 },
        OpenCase {
            "firstNotMiniaturized", false, { true, false, false }, Pick::firstNotMiniaturized, 1 },
        OpenCase { "onlyMiniaturized", false, { true, true }, Pick::firstWindow, 0 },
        OpenCase { "noWindowAtAll", false, {}, Pick::none, 0 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StatusBarControllerTest, OpenQuillonFromTheMenuRunsTheStoredOpenAction)
{
    lifecycle.setOpenWindowAction([this] { windows.openScene(QStringLiteral("main")); });
    configure();

    ASSERT_TRUE(menu().choose(QStringLiteral("Open Quillon")));

    // Checked without settle(): the action runs within the choice itself, not on a later turn.
    EXPECT_EQ(windows.openedScenes, QStringList { QStringLiteral("main") });
}

TEST_F(StatusBarControllerTest, QuitTerminatesTheApplication)
{
    configure();

    ASSERT_TRUE(menu().choose(QStringLiteral("Quit Brivane")));

    EXPECT_EQ(windows.terminations, 1);
}

// --- The installer view --------------------------------------------------------------------------

TEST_F(StatusBarControllerTest, TheInstallerConfiguresOnALaterTurnAndAgainOnEveryUpdate)
{
    // Creating the installer only queues the configure; the item appears when settle() runs that
    // turn.
    MacStatusBarInstaller installer(windows, *controller, vpn.get());
    EXPECT_TRUE(bar.items().empty()) << "not inline in the view's creation";

    settle();
    EXPECT_EQ(bar.items().size(), 1u);
    EXPECT_EQ(profileLookups(), 1);

    installer.show(); // an update of the view
    settle();
    installer.scheduleConfigure();
    settle();

    EXPECT_EQ(bar.items().size(), 1u);
    // One lookup each for the creation, show() and scheduleConfigure(), settled one after the
    // other, while the item stays the same.
    EXPECT_EQ(profileLookups(), 3);
}

} // namespace
