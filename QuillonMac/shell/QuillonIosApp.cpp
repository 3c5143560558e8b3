#include "shell/QuillonIosApp.h"

#include "BuildSettings.h"
#include "backend/FirebaseBootstrap.h"
#include "backend/FirebaseService.h"
#include "platform/CallableFunctions.h"
#include "platform/RemoteConfig.h"
#include "platform/SecureItemStore.h"
#include "platform/VpnConnection.h"
#include "platform/linux/DesktopUrlOpener.h"
#include "platform/linux/FileAnalyticsLogger.h"
#include "platform/linux/FileCrashReporter.h"
#include "platform/linux/FileVpnPreferences.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/LinuxSystemInformation.h"
#include "platform/linux/QtClock.h"
#include "platform/linux/QtUuidGenerator.h"
#include "platform/linux/ResourceBackendApp.h"
#include "platform/linux/SettingsUserDefaults.h"
#include "platform/linux/TrayStatusBar.h"
#include "platform/linux/UserPaths.h"
#include "platform/linux/WidgetWindowSystem.h"
#include "shell/AfterFirstFrameGateway.h"
#include "shell/ConnectionNotifier.h"
#include "shell/FirstFrame.h"
#include "shell/FirstFrameWindowSystem.h"
#include "shell/HeldTelemetry.h"
#include "shell/MacStatusBarController.h"
#include "shell/MacStatusBarInstaller.h"
#include "shell/MacWindowConfigurator.h"
#include "shell/MacWindowLifecycleController.h"
#include "shell/MacWindowOpenActionInstaller.h"
#include "shell/NetworkParts.h"
#include "shell/RootViewFrame.h"
#include "startup/SessionStore.h"
#include "startup/StartupViewModel.h"
#include "tunnel/DashboardViewModel.h"
#include "ui/ContentView.h"
#include "ui/Icons.h"

#include <QApplication>
#include <QPalette>

namespace {

// The tray draws the monochrome logo in one colour. Panels do not tell their colour; GNOME's
// panel is dark whatever the theme, elsewhere the panel follows the desktop's palette.
QColor trayLogoColor()
{
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP").toLower();
    if (desktop.contains("gnome") || desktop.contains("unity") || desktop.contains("pantheon")) {
        return Qt::white;
    }
    return QApplication::palette().color(QPalette::WindowText);
}

std::unique_ptr<TrayStatusBar> makeTray()
{
    auto assets = [](const QString &name) {
        return Icons::hasImage(name) ? Icons::imageIcon(name, trayLogoColor()) : QIcon();
    };
    auto symbols = [](const QString &name) {
        return Icons::hasSymbol(name)
            ? Icons::symbolIcon(name, QApplication::palette().color(QPalette::WindowText))
            : QIcon();
    };
    // Panels that draw themed icons get the installed "-symbolic" icons by name and recolour them.
    return std::make_unique<TrayStatusBar>(
        assets, symbols, QString::fromUtf8(BuildSettings::applicationId));
}

// Connections to the tunnel provider, from the network module when the first one is made.
VpnProfile::ConnectionFactory providerConnections()
{
    auto connections = std::make_shared<VpnProfile::ConnectionFactory>();
    return [connections](const VpnProfile &profile) {
        if (!*connections) {
            *connections = NetworkParts::loaded().providerConnections();
        }
        return (*connections)(profile);
    };
}

} // namespace

QuillonIosApp::QuillonIosApp(std::unique_ptr<SecureItemStore> secureItems)
    : m_firstFrame(std::make_unique<FirstFrame>()), m_clock(std::make_unique<QtClock>()),
      m_backendApp(std::make_unique<ResourceBackendApp>()), m_secureItems(std::move(secureItems))
{
    // The SDK first, on the first turn after the first frame: everything queued after it may use
    // it, the analytics switched on by it before the events held until then are written.
    m_firstFrame->whenPassed(
        m_firstFrame.get(), [this] { FirebaseBootstrap::configure(*m_backendApp, *m_analytics); });
    m_analyticsFile = std::make_unique<FileAnalyticsLogger>(
        UserPaths::dataDir() + QStringLiteral("/analytics.jsonl"), *m_clock);
    m_analytics = std::make_unique<HeldAnalyticsLogger>(*m_analyticsFile, *m_clock, *m_firstFrame);
    m_crashReportFile = std::make_unique<FileCrashReporter>(
        UserPaths::dataDir() + QStringLiteral("/crash-reports.jsonl"),
        QString::fromUtf8(BuildSettings::shortVersion), *m_clock);
    m_crashReporter
        = std::make_unique<HeldCrashReporter>(*m_crashReportFile, *m_clock, *m_firstFrame);

    m_defaults = std::make_unique<SettingsUserDefaults>();
    m_uuids = std::make_unique<QtUuidGenerator>();
    m_system = std::make_unique<LinuxSystemInformation>();
    m_urlOpener = std::make_unique<DesktopUrlOpener>();
    m_gateway = std::make_unique<AfterFirstFrameGateway>(
        *m_firstFrame, [this]() -> BackendGateway & { return backend(); });
    m_sessionStore = std::make_unique<SessionStore>(*m_defaults, *m_secureItems);
    m_vpnPreferences = std::make_unique<FileVpnPreferences>(
        FileVpnPreferences::defaultFilePath(), providerConnections());

    m_windows = std::make_unique<WidgetWindowSystem>();
    m_statusItemWindows = std::make_unique<FirstFrameWindowSystem>(*m_windows, *m_firstFrame);
    m_statusBar = makeTray();
    MacWindowLifecycleController &lifecycle
        = MacWindowLifecycleController::createShared(*m_windows);
    MacStatusBarController::createShared(
        *m_statusBar, *m_windows, lifecycle, SessionStore(*m_defaults, *m_secureItems));
}

BackendGateway &QuillonIosApp::backend()
{
    if (!m_backend) {
        const NetworkParts &network = NetworkParts::loaded();
        m_functions = network.callableFunctions(*m_backendApp, *m_clock);
        m_remoteConfig = network.remoteConfig(*m_backendApp, *m_clock, *m_system);
        m_backend = std::make_unique<FirebaseService>(*m_functions, *m_remoteConfig, *m_system,
            Telemetry { *m_analytics, *m_clock }, *m_crashReporter);
    }
    return *m_backend;
}

// The window system goes first (members end in reverse order) and takes the windows with it,
// while the controllers their views hold still exist.
QuillonIosApp::~QuillonIosApp() = default;

DashboardViewModel &QuillonIosApp::vpnViewModel()
{
    if (!m_vpnViewModel) {
        m_vpnViewModel = std::make_unique<DashboardViewModel>(
            *m_vpnPreferences, Telemetry { *m_analytics, *m_clock }, *m_crashReporter, *m_clock);
        // The session bus is joined after the first frame, as the tray does; the tunnel's status
        // is only known later anyway.
        m_firstFrame->whenPassed(m_windows.get(), [this] {
            const QString appId = QString::fromUtf8(BuildSettings::applicationId);
            m_notifications = std::make_unique<FreedesktopNotifications>(
                QDBusConnection::sessionBus(), QCoreApplication::applicationName(), appId, appId);
            m_connectionNotifier
                = std::make_unique<ConnectionNotifier>(*m_vpnViewModel, *m_notifications);
        });
    }
    return *m_vpnViewModel;
}

void QuillonIosApp::launch()
{
    m_firstFrame->watch();
    m_windows->registerScene(QLatin1String(mainSceneId),
        { QStringLiteral("Quillon"), QSize(defaultWindowWidth, defaultWindowHeight),
            [this] { return makeMainSceneContent(); } });
    m_windows->openScene(QLatin1String(mainSceneId));
}

void QuillonIosApp::bringForward(const QString &activationToken)
{
    m_windows->useActivationToken(activationToken);
    MacStatusBarController::shared().openMainWindow();
}

QWidget *QuillonIosApp::makeMainSceneContent()
{
    auto *frame = new RootViewFrame;
    frame->setRootView(new ContentView(
        vpnViewModel(), [this] { return makeStartupViewModel(); }, *m_sessionStore,
        SettingsEnvironment { *m_urlOpener, *m_system, SupportContacts::fromBuildSettings() }));
    // Behind the root view, from the innermost out. They take no space and draw nothing.
    MacWindowLifecycleController &lifecycle = MacWindowLifecycleController::shared();
    new MacWindowConfigurator(*m_windows, lifecycle, frame);
    new MacStatusBarInstaller(
        *m_statusItemWindows, MacStatusBarController::shared(), &vpnViewModel(), frame);
    new MacWindowOpenActionInstaller(*m_windows, lifecycle, frame);
    return frame;
}

std::unique_ptr<StartupViewModel> QuillonIosApp::makeStartupViewModel()
{
    return std::make_unique<StartupViewModel>(*m_gateway, *m_sessionStore, *m_secureItems, *m_uuids,
        Telemetry { *m_analytics, *m_clock }, *m_crashReporter, *m_clock);
}
