/*
 * Drives the widgets through fakes, saves what they paint as PNG files and tests only the four
 * corner pixels of each image, so the rest of the look is left to the person viewing them. Each
 * test brings a root widget to some state and passes it with a size and a file name to one shared
 * helper; the names must differ, since a later image replaces an earlier one of the same name. The
 * dashboard test takes one view model through several tunnel statuses and runs the queued events
 * after each change, before the next image.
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
#include "startup/StartupViewModel.h"
#include "support/RunTask.h"
#include "tunnel/DashboardViewModel.h"
#include "ui/BlockingMessageView.h"
#include "ui/ContentView.h"
#include "ui/DashboardView.h"
#include "ui/Palette.h"
#include "ui/ServerSelectionScreen.h"
#include "ui/SettingsScreen.h"
#include "ui/StartupLoadingView.h"

#include <QCoreApplication>
#include <QDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Renders each screen at the window's size into <build>/tests/ui-screens/ so that a person can
// compare it with the design, and checks that the navy background reaches every corner.
namespace {

// Creates the folder on demand. The result of mkpath() is not looked at here: without the folder,
// the save in renderAndCheck() fails and reports it.
QString screensDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/ui-screens");
    QDir().mkpath(dir);
    return dir;
}

// Returns void because ASSERT_FALSE needs it. A null image ends this helper but not the calling
// test, which goes on to its next step.
void renderAndCheck(QWidget *screen, const QSize &size, const QString &name)
{
    screen->resize(size);
    screen->show();
    // Lets the pending resize, show and layout events run, so that the image has the new geometry.
    QCoreApplication::processEvents();
    const QImage image = uitest::render(screen);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(screensDir() + QLatin1Char('/') + name + QStringLiteral(".png")));
    const QColor navy = Palette::brivaneNavy();
    // Index of the last pixel, not the size: an image 430 wide has its right corners at x = 429.
    // It is read from the image, so the corners hold whatever pixel size the render has.
    const int w = image.width() - 1;
    const int h = image.height() - 1;
    for (const QPoint corner : { QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h) }) {
        EXPECT_EQ(image.pixelColor(corner).rgb(), navy.rgb()) << name.toStdString();
    }
}

// Sets only id and name. Callers index into the order: list[1] is Germany and list[2] is the
// United States.
QList<VpnServer> servers()
{
    QList<VpnServer> list;
    for (const auto &[id, name] : { std::pair { "sg", "Singapore" }, std::pair { "de", "Germany" },
             std::pair { "us", "United States" }, std::pair { "jp", "Japan" } }) {
        VpnServer server;
        server.id = QString::fromUtf8(id);
        server.name = QString::fromUtf8(name);
        list.append(server);
    }
    return list;
}

TEST(ScreenRendering, StartupScreens)
{
    // The root view paints the background; the startup screens sit on it.
    QWidget root;
    auto *layout = new QVBoxLayout(&root);
    // Without margins the child screen reaches the corners that are checked.
    layout->setContentsMargins(0, 0, 0, 0);
    QPalette palette = root.palette();
    palette.setColor(QPalette::Window, Palette::brivaneNavy());
    root.setPalette(palette);
    root.setAutoFillBackground(true);
    auto *loading = new StartupLoadingView;
    layout->addWidget(loading);
    renderAndCheck(&root, QSize(430, 820), QStringLiteral("loading"));

    // Deleting the widget also takes it out of the layout, so the next view gets the whole area.
    delete loading;
    // The root is already visible, so the layout shows this view through a queued call, which the
    // processEvents() in renderAndCheck() runs.
    layout->addWidget(new BlockingMessageView(QStringLiteral("Unable To Load Configuration"),
        QStringLiteral("Please check your connection and try again."), QStringLiteral("Retry"),
        [] {}));
    renderAndCheck(&root, QSize(430, 820), QStringLiteral("failure"));
}

// The first image has Germany marked. The second has Japan marked instead, a choice that differs
// from the active server and so brings up SAVE.
TEST(ScreenRendering, ServerSelection)
{
    ServerSelectionScreen screen(
        servers(), QStringLiteral("de"), [] {}, [](const VpnServer &) {});
    renderAndCheck(&screen, QSize(430, 620), QStringLiteral("server-selection"));
    auto *japan = uitest::findByName<QAbstractButton>(&screen, QStringLiteral("Japan"));
    ASSERT_NE(japan, nullptr);
    uitest::clickAt(japan, QPoint(40, 20));
    renderAndCheck(&screen, QSize(430, 620), QStringLiteral("server-selection-marked"));
}

TEST(ScreenRendering, Settings)
{
    RecordingUrlOpener opener;
    FakeSystemInformation info;
    SettingsScreen screen(
        SettingsEnvironment { opener, info, SupportContacts::fromBuildSettings() }, [] {});
    renderAndCheck(&screen, QSize(430, 720), QStringLiteral("settings"));
}

// The dashboard on the root view's background in two statuses, then with each of its sheets.
TEST(ScreenRendering, Dashboard)
{
    FakeClock clock;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    FakeVpnPreferences preferences;
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = QString::fromUtf8(BuildSettings::tunnelProviderBundleId);
    // Stored before the view model is made, so the profile is there from its start. The returned
    // value names the profile in the setStatus() calls below.
    const QString profile
        = preferences.addStoredProfile({ {}, QStringLiteral("Brivane"), true, protocol });
    // Held by pointer so that the test decides when it ends: the inner block destroys the views
    // first, then reset() runs, and the last drain happens while the fakes still exist.
    auto viewModel = std::make_unique<DashboardViewModel>(
        preferences, Telemetry { analytics, clock }, crashes, clock);
    FakeUserDefaults defaults;
    FakeSecureItemStore secureItems;
    SessionStore store(defaults, secureItems);
    RecordingUrlOpener opener;
    FakeSystemInformation info;
    {
        const QList<VpnServer> list = servers();
        ContentView root(
            *viewModel, [] { return std::unique_ptr<StartupViewModel>(); }, store,
            SettingsEnvironment { opener, info, SupportContacts::fromBuildSettings() });
        auto *dashboard = new DashboardView(
            StartupSession { DeviceActivation { QStringLiteral("u"), {} }, list, list[1] },
            *viewModel, store,
            SettingsEnvironment { opener, info, SupportContacts::fromBuildSettings() });
        // The dashboard for a session of the test's own in place of the screen shown first.
        root.show();
        delete root.currentScreen();
        // The layout makes root the parent, so root deletes the dashboard and the pointer is good
        // until this block ends.
        root.layout()->addWidget(dashboard);
        renderAndCheck(&root, QSize(430, 820), QStringLiteral("dashboard-disconnected"));
        test::drainEvents();

        // The status is set on the fake preferences, not on the view, so the image also depends on
        // the view model passing it on.
        preferences.setStatus(profile, VpnRawStatus::connected);
        test::drainEvents();
        renderAndCheck(&root, QSize(430, 820), QStringLiteral("dashboard-connected"));

        preferences.setStatus(profile, VpnRawStatus::connecting);
        test::drainEvents();
        renderAndCheck(&root, QSize(430, 820), QStringLiteral("dashboard-connecting"));

        auto *card = uitest::findByName<QAbstractButton>(&root, QStringLiteral("Server"));
        uitest::clickAt(card, card->rect().center());
        ASSERT_NE(dashboard->serverSelectionSheet(), nullptr);
        // Passing the sheet's own size keeps the resize in renderAndCheck() from changing it.
        renderAndCheck(dashboard->serverSelectionSheet(), dashboard->serverSelectionSheet()->size(),
            QStringLiteral("dashboard-server-sheet"));
        dashboard->serverSelectionSheet()->reject();

        // A long name wraps onto two lines and is cut; the card keeps the window's width.
        VpnServer longName = list[2];
        // Only the name changes; the id still matches the third entry of the list.
        longName.name = QStringLiteral("Frankfurt am Main, Hessen \u2014 Rechenzentrum Ost, "
                                       "Hochverf\u00fcgbarkeitscluster 3 (IPv4 und IPv6)");
        {
            ContentView longRoot(
                *viewModel, [] { return std::unique_ptr<StartupViewModel>(); }, store,
                SettingsEnvironment { opener, info, SupportContacts::fromBuildSettings() });
            longRoot.show();
            delete longRoot.currentScreen();
            longRoot.layout()->addWidget(new DashboardView(
                StartupSession { DeviceActivation { QStringLiteral("u"), {} }, list, longName },
                *viewModel, store,
                SettingsEnvironment { opener, info, SupportContacts::fromBuildSettings() }));
            // Narrower than the 430 of the other dashboard images, which leaves the name less
            // room.
            renderAndCheck(&longRoot, QSize(390, 720), QStringLiteral("dashboard-long-name"));
        }
        // Runs what the destroyed second root may have left queued before the first root is used
        // again.
        test::drainEvents();

        auto *settings = uitest::findByName<QAbstractButton>(&root, QStringLiteral("Settings"));
        uitest::clickAt(settings, settings->rect().center());
        ASSERT_NE(dashboard->settingsPopup(), nullptr);
        renderAndCheck(dashboard->settingsPopup(), QSize(430, 720),
            QStringLiteral("dashboard-settings-popup"));
    }
    viewModel.reset();
    test::drainEvents();
}

} // namespace
