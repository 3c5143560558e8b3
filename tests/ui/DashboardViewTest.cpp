/*
 * Tests the dashboard as a user meets it: pressing the switch, choosing a server in the sheet,
 * opening the settings and moving by keyboard. The view runs over the real connection controller,
 * and the fake preferences record what reaches the tunnel, so a press can be followed from the
 * widget to a start, a stop or a changed profile. The fixture's open() sets the tunnel status
 * before showing the dashboard, and the helpers then look widgets up by accessible name on each
 * call. Most steps end by draining events, because the controller's answers arrive through the
 * event loop.
 */
#include "UiTestSupport.h"

#include "BuildSettings.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeSecureItemStore.h"
#include "fakes/FakeSystemInformation.h"
#include "fakes/FakeUserDefaults.h"
#include "fakes/FakeVpnPreferences.h"
#include "fakes/RecordingAnalyticsLogger.h"
#include "fakes/RecordingCrashReporter.h"
#include "fakes/RecordingUrlOpener.h"
#include "startup/SessionStore.h"
#include "support/RunTask.h"
#include "tunnel/DashboardViewModel.h"
#include "ui/DashboardView.h"
#include "ui/LargeVpnSwitch.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/ScreenRoom.h"
#include "ui/ServerSelectionCard.h"
#include "ui/ServerSelectionRow.h"
#include "ui/ServerSelectionScreen.h"
#include "ui/SettingsScreen.h"
#include "ui/StyledLabel.h"

#include <QKeyEvent>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The key of the one profile stored in the fake; every status change and every count of starts and
// stops goes through it.
const QString kProfile = QStringLiteral("saved");

// The id also goes into the host name and the key field, so two servers with different ids differ
// in more than their names.
VpnServer server(const QString &id, const QString &name)
{
    return VpnServer { id, name, id + QStringLiteral(".example.com"), 443,
        QStringLiteral("www.example.com"), QStringLiteral("pk-") + id, QStringLiteral("0123abcd"),
        QStringLiteral("chrome"), QStringLiteral("xtls-rprx-vision"), QStringLiteral("tcp"),
        QStringLiteral("reality"), QStringLiteral("none") };
}

const VpnServer kSingapore = server(QStringLiteral("sg"), QStringLiteral("Singapore"));
const VpnServer kTokyo = server(QStringLiteral("jp"), QStringLiteral("Tokyo"));
const VpnServer kFrankfurt = server(QStringLiteral("de"), QStringLiteral("Frankfurt"));
const DeviceActivation kActivation { QStringLiteral("6f1c2d3e-aaaa-4bbb-8ccc-0123456789ab"),
    QStringLiteral("sg") };

// The selected server is given apart from the activation, so the two can disagree. The default
// activation names "sg", yet many tests select another server.
StartupSession session(QList<VpnServer> servers, const VpnServer &selected,
    const DeviceActivation &activation = kActivation)
{
    return StartupSession { activation, std::move(servers), selected };
}

// The dashboard over the real connection controller, whose VPN preferences are an in-memory fake
// with one saved profile of this application; the test sets that tunnel's status.
class DashboardViewTest : public ::testing::Test {
protected:
    DashboardViewTest()
    {
        TunnelProviderProtocol protocol;
        protocol.providerBundleIdentifier
            = QString::fromUtf8(BuildSettings::tunnelProviderBundleId);
        // The profile starts out configured for Singapore. A test that selects Tokyo can therefore
        // tell whether a press rewrote the profile.
        protocol.serverAddress = QStringLiteral("Singapore");
        preferences.addStoredProfile({ kProfile, QStringLiteral("Brivane"), true, protocol });
        // The status the fake tunnel takes when it is started, which is why the status line reads
        // "Connecting" after a press that starts it.
        preferences.statusOnStart = VpnRawStatus::connecting;
    }

    void TearDown() override
    {
        // The dashboard refers to the view model, so it is destroyed first. The two drains let
        // leftover work finish while the fakes still exist.
        dashboard.reset();
        viewModel.reset();
        test::drainEvents();
        preferences.releaseHeld();
        test::drainEvents();
    }

    void open(const StartupSession &startupSession, int rawStatus = VpnRawStatus::disconnected)
    {
        // The status has to be set before the dashboard is shown, because the controller looks up
        // the profile at that moment and takes its first state from it.
        preferences.tunnel(kProfile).status = rawStatus;
        dashboard = std::make_unique<DashboardView>(startupSession, *viewModel, store,
            SettingsEnvironment { opener, info, SupportContacts::fromBuildSettings() });
        dashboard->resize(430, 820);
        uitest::showAndSettle(dashboard.get());
        test::drainEvents();
    }

    // Looked up afresh on each call, so no test keeps a pointer to a widget that may since have
    // been replaced.
    LargeVpnSwitch *vpnSwitch() const
    {
        return uitest::findByName<LargeVpnSwitch>(
            dashboard.get(), QStringLiteral("VPN connection"));
    }
    ServerSelectionCard *card() const
    {
        return uitest::findByName<ServerSelectionCard>(dashboard.get(), QStringLiteral("Server"));
    }
    // Finds the label by trying each of the four status texts in turn. It gives null when none of
    // them is shown, and a test that reads the text then knows it is one of the four.
    StyledLabel *statusLine() const
    {
        for (const char *text : { "Disconnected", "Connecting", "Connected", "Reconnecting" }) {
            if (auto *label
                = uitest::findByName<StyledLabel>(dashboard.get(), QString::fromUtf8(text))) {
                return label;
            }
        }
        return nullptr;
    }

    void press(QWidget *widget)
    {
        // A null widget fails the test here and returns before the click, so a lookup can be
        // passed in directly. The calling test still carries on.
        ASSERT_NE(widget, nullptr);
        uitest::clickAt(widget, widget->rect().center());
        test::drainEvents();
    }

    // The server the saved profile was last configured for.
    QString configuredServerName()
    {
        // An unknown profile, one without a configuration and one without an address all give an
        // empty string, which then fails the comparison in the test. std::get throws if the
        // configuration is of another protocol type.
        const auto stored = preferences.storedProfile(kProfile);
        if (!stored || !stored->protocolConfiguration) {
            return {};
        }
        return std::get<TunnelProviderProtocol>(*stored->protocolConfiguration)
            .serverAddress.value_or(QString());
    }

    FakeClock clock;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    FakeVpnPreferences preferences;
    // Built from the preferences, loggers, clock and crash reporter, which must therefore be
    // declared before it.
    std::unique_ptr<DashboardViewModel> viewModel = std::make_unique<DashboardViewModel>(
        preferences, Telemetry { analytics, clock }, crashes, clock);
    FakeUserDefaults defaults;
    FakeSecureItemStore secureItems;
    SessionStore store { defaults, secureItems };
    RecordingUrlOpener opener;
    FakeSystemInformation info;
    std::unique_ptr<DashboardView> dashboard;
};

// --- The switch in each status ----------------------------------------------------------------

struct ToggleCase {
    const char *name;
    int rawStatus;
    const char *statusText;
    // Also gives the expected position before the press: a press starts the tunnel exactly when
    // the switch is off.
    bool pressStarts;
};

// The parameter comes in through WithParamInterface because the base fixture is a plain Test,
// shared with the tests that take no parameter.
class DashboardToggleTest : public DashboardViewTest,
                            public ::testing::WithParamInterface<ToggleCase> { };

TEST_P(DashboardToggleTest, ThePressStartsOnlyWhenDisconnectedAndStopsOtherwise)
{
    const ToggleCase c = GetParam();
    // Tokyo is selected while the stored profile still says Singapore, so a start has to leave a
    // visible change in the profile.
    open(session({ kSingapore, kTokyo }, kTokyo), c.rawStatus);

    // Coming on screen, the dashboard had the controller look up the saved profile.
    EXPECT_TRUE(preferences.calls.contains(QStringLiteral("loadAll")));
    ASSERT_NE(statusLine(), nullptr);
    EXPECT_EQ(statusLine()->text(), QString::fromUtf8(c.statusText));
    EXPECT_EQ(vpnSwitch()->statusText(), QString::fromUtf8(c.statusText));
    EXPECT_EQ(vpnSwitch()->isOn(), !c.pressStarts);
    // Only the connected status is green; the other three share white at 84 percent opacity.
    const QColor expectedColour = c.rawStatus == VpnRawStatus::connected
        ? QColor::fromRgbF(0.52f, 0.95f, 0.68f)
        : Palette::withOpacity(Qt::white, 0.84);
    EXPECT_EQ(statusLine()->textColor(), expectedColour);

    press(vpnSwitch());

    FakeVpnPreferences::Tunnel &tunnel = preferences.tunnel(kProfile);
    if (c.pressStarts) {
        EXPECT_EQ(tunnel.starts, 1);
        EXPECT_EQ(tunnel.stops, 0);
        // Starting writes the selected server into the profile, so the name moves from Singapore
        // to Tokyo.
        EXPECT_EQ(configuredServerName(), QStringLiteral("Tokyo"));
        EXPECT_EQ(statusLine()->text(), QStringLiteral("Connecting"));
    } else {
        EXPECT_EQ(tunnel.starts, 0);
        // Connecting and reconnecting are stopped just like a running connection, so a user can
        // break off an attempt that hangs.
        EXPECT_EQ(tunnel.stops, 1);
        EXPECT_EQ(statusLine()->text(), QStringLiteral("Disconnected"));
        EXPECT_FALSE(vpnSwitch()->isOn());
    }
}

// The raw status "reasserting" is the one that is shown as "Reconnecting".
INSTANTIATE_TEST_SUITE_P(Statuses, DashboardToggleTest,
    ::testing::Values(
        ToggleCase { "disconnected", VpnRawStatus::disconnected, "Disconnected", true },
        ToggleCase { "connecting", VpnRawStatus::connecting, "Connecting", false },
        ToggleCase { "connected", VpnRawStatus::connected, "Connected", false },
        ToggleCase { "reconnecting", VpnRawStatus::reasserting, "Reconnecting", false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DashboardViewTest, TheSwitchAndStatusLineFollowTheController)
{
    open(session({ kSingapore }, kSingapore));
    EXPECT_EQ(statusLine()->text(), QStringLiteral("Disconnected"));
    // Unlike the direct write in open(), this goes through the fake's setter while the dashboard
    // is on screen. The change shows after the drain, without a press.
    preferences.setStatus(kProfile, VpnRawStatus::connected);
    test::drainEvents();
    EXPECT_EQ(statusLine()->text(), QStringLiteral("Connected"));
    EXPECT_TRUE(vpnSwitch()->isOn());
    EXPECT_EQ(vpnSwitch()->accessibleDescription(), QStringLiteral("Connected"));
}

// --- Server selection --------------------------------------------------------------------------

TEST_F(DashboardViewTest, SavingAnotherServerStoresItUpdatesTheCardClosesTheSheetAndLeavesTheTunnel)
{
    open(session({ kSingapore, kTokyo, kFrankfurt }, kSingapore), VpnRawStatus::connected);
    ASSERT_TRUE(card()->isChevronShown());

    press(card());
    ASSERT_TRUE(dashboard->isShowingServerSelection());
    QDialog *sheet = dashboard->serverSelectionSheet();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isModal());
    // Pressing a row only marks it in the sheet. The card and the stored choice change with SAVE.
    press(uitest::findByName<QAbstractButton>(sheet, QStringLiteral("Tokyo")));
    press(uitest::findByName<QAbstractButton>(sheet, QStringLiteral("SAVE")));

    EXPECT_EQ(card()->serverNameText(), QStringLiteral("Tokyo"));
    EXPECT_EQ(dashboard->selectedServer(), kTokyo);
    // The choice is stored by id, not by name.
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("selected-server-id")), QStringLiteral("jp"));
    EXPECT_FALSE(dashboard->isShowingServerSelection());
    // The running tunnel stays on the server it was started with.
    EXPECT_EQ(statusLine()->text(), QStringLiteral("Connected"));
    EXPECT_EQ(preferences.tunnel(kProfile).stops, 0);
    EXPECT_EQ(preferences.tunnel(kProfile).starts, 0);
    // The profile still names the old server here, which shows that saving a choice doesn't
    // rewrite the configuration of a running tunnel.
    EXPECT_EQ(configuredServerName(), QStringLiteral("Singapore"));

    // Off and on again connects to the new server.
    press(vpnSwitch());
    EXPECT_EQ(statusLine()->text(), QStringLiteral("Disconnected"));
    // The first press stopped the tunnel and this one starts it, so the count is 1 and the profile
    // now takes over Tokyo.
    press(vpnSwitch());
    EXPECT_EQ(preferences.tunnel(kProfile).starts, 1);
    EXPECT_EQ(configuredServerName(), QStringLiteral("Tokyo"));
}

TEST_F(DashboardViewTest, DismissingTheSheetChangesNothing)
{
    open(session({ kSingapore, kTokyo }, kSingapore));
    press(card());
    QDialog *sheet = dashboard->serverSelectionSheet();
    ASSERT_NE(sheet, nullptr);
    press(uitest::findByName<QAbstractButton>(sheet, QStringLiteral("Tokyo")));
    press(uitest::findByName<QAbstractButton>(sheet, QStringLiteral("Dismiss")));

    EXPECT_FALSE(dashboard->isShowingServerSelection());
    EXPECT_EQ(dashboard->selectedServer(), kSingapore);
    EXPECT_EQ(card()->serverNameText(), QStringLiteral("Singapore"));
    // Tokyo was marked before the dismissal, so a missing key proves that marking a row alone
    // stores nothing.
    EXPECT_FALSE(defaults.contains(QStringLiteral("selected-server-id")));
}

TEST_F(DashboardViewTest, WithOneServerTheCardOpensNothing)
{
    open(session({ kSingapore }, kSingapore));
    EXPECT_FALSE(card()->isChevronShown());
    press(card());
    EXPECT_FALSE(dashboard->isShowingServerSelection());
    // No sheet is created at all, not just one that stays hidden.
    EXPECT_EQ(dashboard->serverSelectionSheet(), nullptr);
}

TEST_F(DashboardViewTest, ANewerSessionKeepsTheDashboardsServerAndActivation)
{
    open(session({ kSingapore, kTokyo }, kTokyo));
    // Differs from the dashboard's activation in both fields, so taking over either of them would
    // be noticed.
    const DeviceActivation fresh { QStringLiteral("another-user"), QStringLiteral("de") };

    // The refreshed list no longer holds the selected server, and offers only one.
    dashboard->setSession(session({ kFrankfurt }, kFrankfurt, fresh));
    EXPECT_EQ(dashboard->selectedServer(), kTokyo);
    EXPECT_EQ(dashboard->activation(), kActivation);
    EXPECT_EQ(card()->serverNameText(), QStringLiteral("Tokyo"));
    // The chevron follows the length of the list. With one entry the card offers no choice, even
    // though that entry isn't the selected server.
    EXPECT_FALSE(card()->isChevronShown());
    press(card());
    EXPECT_FALSE(dashboard->isShowingServerSelection());

    // A later list with several servers is what the sheet offers.
    dashboard->setSession(session({ kFrankfurt, kSingapore }, kFrankfurt, fresh));
    EXPECT_TRUE(card()->isChevronShown());
    press(card());
    QDialog *sheet = dashboard->serverSelectionSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(uitest::findByName<QAbstractButton>(sheet, QStringLiteral("Frankfurt")), nullptr);
    // Tokyo is still the dashboard's server, but the sheet lists just what the newest session
    // contains.
    EXPECT_EQ(uitest::findByName<QAbstractButton>(sheet, QStringLiteral("Tokyo")), nullptr);

    // Connecting uses the dashboard's own server and activation.
    press(uitest::findByName<QAbstractButton>(sheet, QStringLiteral("Dismiss")));
    press(vpnSwitch());
    // The connection goes to Tokyo although the current list no longer has it.
    EXPECT_EQ(configuredServerName(), QStringLiteral("Tokyo"));
}

TEST_F(DashboardViewTest, ANewerListReachesAnOpenSheet)
{
    open(session({ kSingapore, kTokyo }, kSingapore));
    press(card());
    QDialog *sheet = dashboard->serverSelectionSheet();
    ASSERT_NE(sheet, nullptr);
    // The sheet is already open. The same pointer is searched afterwards, so the rows must change
    // inside it and not in a newly opened one.
    dashboard->setSession(session({ kSingapore, kFrankfurt }, kSingapore));
    test::drainEvents();
    EXPECT_NE(uitest::findByName<QAbstractButton>(sheet, QStringLiteral("Frankfurt")), nullptr);
    EXPECT_EQ(uitest::findByName<QAbstractButton>(sheet, QStringLiteral("Tokyo")), nullptr);
}

// --- Settings ----------------------------------------------------------------------------------

TEST_F(DashboardViewTest, SettingsOpenInAPopupOfExactly430By720AndCloseAgain)
{
    open(session({ kSingapore }, kSingapore));
    auto *settingsButton
        = uitest::findByName<QAbstractButton>(dashboard.get(), QStringLiteral("Settings"));
    ASSERT_NE(settingsButton, nullptr);
    EXPECT_EQ(settingsButton->size(), QSize(44, 44));
    press(settingsButton);

    ASSERT_TRUE(dashboard->isShowingSettings());
    QDialog *popup = dashboard->settingsPopup();
    EXPECT_EQ(popup->size(), QSize(430, 720));
    // Equal minimum and maximum sizes keep the user from resizing the popup.
    EXPECT_EQ(popup->minimumSize(), QSize(430, 720));
    EXPECT_EQ(popup->maximumSize(), QSize(430, 720));
    QWidget *screen = uitest::findByName<SettingsScreen>(popup, QStringLiteral("Settings"));
    ASSERT_NE(screen, nullptr);
    // The geometry is relative to the parent, so this means that the screen fills the popup
    // without a margin.
    EXPECT_EQ(screen->geometry(), QRect(0, 0, 430, 720));

    press(uitest::findByName<QAbstractButton>(popup, QStringLiteral("Close")));
    EXPECT_FALSE(dashboard->isShowingSettings());
}

TEST_F(DashboardViewTest, ClosingTheSheetWindowClearsItsFlag)
{
    open(session({ kSingapore, kTokyo }, kSingapore));
    press(card());
    ASSERT_TRUE(dashboard->isShowingServerSelection());
    // Ends the dialog without going through the Dismiss button. The flag has to be cleared on this
    // path too, and the second press of the card shows that the sheet can be opened again.
    dashboard->serverSelectionSheet()->reject();
    test::drainEvents();
    EXPECT_FALSE(dashboard->isShowingServerSelection());
    press(card());
    EXPECT_TRUE(dashboard->isShowingServerSelection());
}

// --- Long server names -------------------------------------------------------------------------

struct LongNameCase {
    const char *name;
    int length;
    bool withSpaces;
    int windowWidth;
};

// A name of `length` characters: words of seven letters, or one unbroken run.
QString longName(int length, bool withSpaces)
{
    QString name;
    // Adds one character per pass, so the length is exact. With spaces, every eighth character is
    // a space: the name begins "abcdefg ijklmno ". The lengths used below, 40, 80 and 200, are
    // multiples of 8, so such a name ends in a space, and the full-name checks also show that it
    // isn't trimmed.
    for (int i = 0; name.size() < length; ++i) {
        name += (withSpaces && i % 8 == 7) ? QLatin1Char(' ') : QChar(u'a' + i % 26);
    }
    return name;
}

// Whether `widget` lies wholly inside `root`'s rectangle.
bool liesInside(QWidget *widget, QWidget *root)
{
    // mapTo needs root to be an ancestor of the widget. A widget that touches the border still
    // counts as inside, while one reaching a single pixel beyond it doesn't.
    const QRect box(widget->mapTo(root, QPoint(0, 0)), widget->size());
    return root->rect().contains(box);
}

class DashboardLongNameTest : public DashboardViewTest,
                              public ::testing::WithParamInterface<LongNameCase> { };

TEST_P(DashboardLongNameTest, TheNameWrapsThenElidesAndEverythingStaysInside)
{
    const LongNameCase &param = GetParam();
    const VpnServer longServer
        = server(QStringLiteral("long"), longName(param.length, param.withSpaces));
    // The long name is both in the list and selected, so the card and the first row of the sheet
    // show it. The other servers keep the card pressable.
    open(session({ longServer, kTokyo, kFrankfurt }, longServer));
    // open() has already laid the window out at 430 by 820, so this is a resize of a visible
    // dashboard, followed by a second layout.
    dashboard->resize(param.windowWidth, 720);
    uitest::showAndSettle(dashboard.get());

    QWidget *settings
        = uitest::findByName<QAbstractButton>(dashboard.get(), QStringLiteral("Settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(liesInside(card(), dashboard.get()));
    EXPECT_TRUE(liesInside(settings, dashboard.get()));
    EXPECT_TRUE(liesInside(vpnSwitch(), dashboard.get()));
    const int switchCentre = vpnSwitch()->mapTo(dashboard.get(), vpnSwitch()->rect().center()).x();
    // One pixel is allowed because the centre of a rectangle is rounded to whole pixels.
    EXPECT_LE(std::abs(switchCentre - dashboard->rect().center().x()), 1);
    // The card keeps the room it has at the window's width.
    EXPECT_EQ(card()->width(), param.windowWidth - 48);

    const QStringList lines = card()->shownNameLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_LE(lines.size(), 2);
    // Wrapping and eliding affect just the drawn lines. The name itself, the accessible
    // description and the tooltip keep all of its characters.
    EXPECT_EQ(card()->serverNameText(), longServer.name);
    EXPECT_EQ(card()->accessibleDescription(), longServer.name);
    EXPECT_EQ(card()->plainToolTip(), longServer.name);

    // In the sheet every row's mark stays inside, and the rows read with the whole name.
    press(card());
    QDialog *sheet = dashboard->serverSelectionSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->resize(param.windowWidth, 720);
    uitest::showAndSettle(sheet);
    auto *screen = sheet->findChild<ServerSelectionScreen *>();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->rows().size(), 3);
    for (ServerSelectionRow *row : screen->rows()) {
        // The row's name is added to the message because the loop checks several rows.
        EXPECT_TRUE(liesInside(row->mark(), sheet)) << row->server().name.toStdString();
        EXPECT_LE(row->shownNameLines().size(), 2);
        EXPECT_EQ(uitest::accessibleName(row), row->server().name);
        EXPECT_EQ(row->plainToolTip(), row->server().name);
    }
    const QStringList rowLines = screen->rows().first()->shownNameLines();
    // Separates the names of 40 characters from those of 80 and 200. For the short ones the test
    // only asks for at most two lines; for the others both the card and the row have to end in an
    // ellipsis, which is the character 0x2026.
    if (param.length > 60) {
        // Too long for two lines: the second one ends in an ellipsis.
        EXPECT_EQ(rowLines.size(), 2);
        EXPECT_TRUE(rowLines.last().endsWith(QChar(0x2026))) << rowLines.last().toStdString();
        EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    }
}

// Each length comes once as words and once as an unbroken run, since a run gives the layout no
// space to break at.
INSTANTIATE_TEST_SUITE_P(Names, DashboardLongNameTest,
    ::testing::Values(LongNameCase { "Words40", 40, true, 430 },
        LongNameCase { "Run40", 40, false, 390 }, LongNameCase { "Words80", 80, true, 390 },
        LongNameCase { "Run80", 80, false, 430 }, LongNameCase { "Words200", 200, true, 430 },
        LongNameCase { "Run200", 200, false, 390 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DashboardViewTest, AShortNameStaysOnOneLine)
{
    open(session({ kSingapore, kTokyo }, kSingapore));
    EXPECT_EQ(card()->shownNameLines(), QStringList { QStringLiteral("Singapore") });
}

// --- Keyboard in the selection sheet -----------------------------------------------------------

void sendKey(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The events go straight to the widget, so the window needn't be active. The release is sent
    // to the same pointer after the press has been handled, so the target must survive its own
    // press.
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

class SelectionKeyboardTest : public DashboardViewTest {
protected:
    // Opens the sheet by keyboard, with the focus reason that Tab would give. The result is null
    // when the card opened nothing, and the callers check for that.
    QDialog *openSheet(const QList<VpnServer> &servers, const VpnServer &selected)
    {
        open(session(servers, selected));
        card()->setFocus(Qt::TabFocusReason);
        sendKey(card(), Qt::Key_Return);
        test::drainEvents();
        QDialog *sheet = dashboard->serverSelectionSheet();
        if (sheet) {
            uitest::showAndSettle(sheet);
            test::drainEvents();
        }
        return sheet;
    }
    // Where the keyboard is in the sheet: the focused control's accessible name.
    static QString focusedName(QDialog *sheet)
    {
        // focusWidget gives the child that holds the focus within this window, even if the window
        // itself isn't the active one.
        QWidget *focused = sheet->focusWidget();
        return focused ? uitest::accessibleName(focused) : QString();
    }
    static void focusDismiss(QDialog *sheet)
    {
        // Takes the first button found in the screen and relies on that being Dismiss. Two of the
        // tests confirm it by reading the focused name right afterwards.
        sheet->findChild<ServerSelectionScreen *>()->findChild<QAbstractButton *>()->setFocus(
            Qt::OtherFocusReason);
    }
    static void key(QDialog *sheet, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The focus is read again for every key, because the key before may have moved it. With
        // nothing focused, the key goes to the dialog itself.
        QWidget *focused = sheet->focusWidget();
        sendKey(focused ? focused : sheet, key, modifiers);
        test::drainEvents();
    }
};

TEST_F(SelectionKeyboardTest, TabGoesDismissListSaveAndArrowsMoveBetweenRows)
{
    QDialog *sheet = openSheet({ kSingapore, kTokyo, kFrankfurt }, kTokyo);
    ASSERT_NE(sheet, nullptr);
    auto *screen = sheet->findChild<ServerSelectionScreen *>();
    focusDismiss(sheet);
    ASSERT_EQ(focusedName(sheet), QStringLiteral("Dismiss"));

    // Without a save button: Dismiss and the list, entered at the marked row.
    key(sheet, Qt::Key_Tab);
    EXPECT_EQ(focusedName(sheet), QStringLiteral("Tokyo"));
    // The whole list is a single tab stop, so a second Tab leaves it and skips the other rows.
    key(sheet, Qt::Key_Tab);
    EXPECT_EQ(focusedName(sheet), QStringLiteral("Dismiss"));
    // Qt reports Shift and Tab together as a key of its own, so sending Key_Tab with the modifier
    // would not be the same event.
    key(sheet, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(sheet), QStringLiteral("Tokyo"));

    // The arrows move between rows without marking; Return marks; then SAVE is the third stop.
    key(sheet, Qt::Key_Down);
    EXPECT_EQ(focusedName(sheet), QStringLiteral("Frankfurt"));
    key(sheet, Qt::Key_Down);
    // Frankfurt is the last row, and the arrow stays there without wrapping round. The two Up keys
    // then go by way of Tokyo to Singapore.
    EXPECT_EQ(focusedName(sheet), QStringLiteral("Frankfurt"));
    key(sheet, Qt::Key_Up);
    key(sheet, Qt::Key_Up);
    EXPECT_EQ(focusedName(sheet), QStringLiteral("Singapore"));
    EXPECT_EQ(screen->selectedServerId(), QStringLiteral("jp"));
    // Focus has moved to Singapore, but the mark is still on the server in use, so there is
    // nothing to save yet.
    EXPECT_FALSE(screen->isSaveButtonShown());
    key(sheet, Qt::Key_Return);
    EXPECT_EQ(screen->selectedServerId(), QStringLiteral("sg"));
    ASSERT_TRUE(screen->isSaveButtonShown());
    auto *focusedButton = qobject_cast<PlainButton *>(sheet->focusWidget());
    ASSERT_NE(focusedButton, nullptr);
    // The row reached by keyboard has to show where the focus is.
    EXPECT_TRUE(focusedButton->showsFocusRing());

    key(sheet, Qt::Key_Tab);
    EXPECT_EQ(focusedName(sheet), QStringLiteral("SAVE"));
    key(sheet, Qt::Key_Tab);
    EXPECT_EQ(focusedName(sheet), QStringLiteral("Dismiss"));
    key(sheet, Qt::Key_Tab);
    // Tab enters the list at the marked row, which is Singapore now and was Tokyo at the start.
    EXPECT_EQ(focusedName(sheet), QStringLiteral("Singapore"));

    // Return on the marked row presses SAVE.
    key(sheet, Qt::Key_Enter, Qt::KeypadModifier);
    // The Enter key of the number pad is used here, so it has to work like Return.
    EXPECT_FALSE(dashboard->isShowingServerSelection());
    EXPECT_EQ(dashboard->selectedServer(), kSingapore);
}

TEST_F(SelectionKeyboardTest, EscapeDismissesWithoutSaving)
{
    QDialog *sheet = openSheet({ kSingapore, kTokyo }, kSingapore);
    ASSERT_NE(sheet, nullptr);
    focusDismiss(sheet);
    key(sheet, Qt::Key_Tab);
    key(sheet, Qt::Key_Down);
    // Tab enters at Singapore, Down goes to Tokyo and Space presses that row. Escape therefore has
    // a pending choice to throw away.
    key(sheet, Qt::Key_Space);
    key(sheet, Qt::Key_Escape);
    EXPECT_FALSE(dashboard->isShowingServerSelection());
    EXPECT_EQ(dashboard->selectedServer(), kSingapore);
    EXPECT_FALSE(defaults.contains(QStringLiteral("selected-server-id")));
}

TEST_F(SelectionKeyboardTest, ReturnOnDismissDismisses)
{
    QDialog *sheet = openSheet({ kSingapore, kTokyo }, kSingapore);
    ASSERT_NE(sheet, nullptr);
    focusDismiss(sheet);
    ASSERT_EQ(focusedName(sheet), QStringLiteral("Dismiss"));
    key(sheet, Qt::Key_Return);
    EXPECT_FALSE(dashboard->isShowingServerSelection());
}

TEST_F(SelectionKeyboardTest, OpensScrolledToTheMarkedServer)
{
    QList<VpnServer> servers;
    // The ids run from "0" to "119", so the server at index 100 has the id "100" and its row lies
    // far down the list.
    for (int i = 0; i < 120; ++i) {
        servers.append(server(QString::number(i), QStringLiteral("Server %1").arg(i)));
    }
    QDialog *sheet = openSheet(servers, servers.at(100));
    ASSERT_NE(sheet, nullptr);
    auto *screen = sheet->findChild<ServerSelectionScreen *>();
    ServerSelectionRow *marked = screen->rowOf(QStringLiteral("100"));
    ASSERT_NE(marked, nullptr);
    auto *area = sheet->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    // The row's place is taken relative to the viewport, which is the part of the list on screen.
    // A row that is only partly scrolled in would fail.
    const QRect inViewport(marked->mapTo(area->viewport(), QPoint(0, 0)), marked->size());
    EXPECT_TRUE(area->viewport()->rect().contains(inViewport));
}

TEST_F(DashboardViewTest, ScrollAreasTakeNoTabStop)
{
    open(session({ kSingapore, kTokyo }, kSingapore));
    for (QScrollArea *area : dashboard->findChildren<QScrollArea *>()) {
        // A Qt scroll area accepts the keyboard focus by default, which would add a stop that does
        // nothing useful between the controls.
        EXPECT_EQ(area->focusPolicy(), Qt::NoFocus);
    }
    press(uitest::findByName<QAbstractButton>(dashboard.get(), QStringLiteral("Settings")));
    QDialog *popup = dashboard->settingsPopup();
    ASSERT_NE(popup, nullptr);
    const auto areas = popup->findChildren<QScrollArea *>();
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(areas.isEmpty());
    for (QScrollArea *area : areas) {
        EXPECT_EQ(area->focusPolicy(), Qt::NoFocus);
    }
}

// --- Small screens -----------------------------------------------------------------------------

struct RoomCase {
    const char *name;
    int room;
    // The expected height is 720 or the available room, whichever is smaller.
    int popupHeight;
};

class SettingsRoomTest : public DashboardViewTest, public ::testing::WithParamInterface<RoomCase> {
protected:
    void TearDown() override
    {
        // The height is set through a static function and outlives the fixture, so it is put back
        // to 1040 for the tests that follow.
        ScreenRoom::setContentHeightForTesting(1040);
        DashboardViewTest::TearDown();
    }
};

TEST_P(SettingsRoomTest, ThePopupFitsTheRoomAndScrolls)
{
    // Set before the popup is opened, so that the popup is sized for this room from the start.
    ScreenRoom::setContentHeightForTesting(GetParam().room);
    open(session({ kSingapore }, kSingapore));
    press(uitest::findByName<QAbstractButton>(dashboard.get(), QStringLiteral("Settings")));
    QDialog *popup = dashboard->settingsPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->size(), QSize(430, GetParam().popupHeight));
    // The upper limit shrinks with the room too, so the popup can't be pulled taller than the
    // screen allows.
    EXPECT_EQ(popup->maximumSize(), QSize(430, GetParam().popupHeight));
}

// Rooms of 1040 and 720 both give the full 720, the second with no pixel to spare. Rooms of 690
// and 640 give popups of exactly that height.
INSTANTIATE_TEST_SUITE_P(Rooms, SettingsRoomTest,
    ::testing::Values(RoomCase { "FullHd", 1040, 720 }, RoomCase { "Exactly", 720, 720 },
        RoomCase { "Laptop768WithPanel", 690, 690 }, RoomCase { "FullHdAt150", 640, 640 }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
