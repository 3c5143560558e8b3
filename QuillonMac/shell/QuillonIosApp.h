#pragma once

#include <QString>

#include <memory>

class BackendGateway;
class Clock;
class CrashReporter;
class DashboardViewModel;
class FileAnalyticsLogger;
class FileCrashReporter;
class FirstFrame;
class FirstFrameWindowSystem;
class HeldAnalyticsLogger;
class HeldCrashReporter;
class QWidget;
class ResourceBackendApp;
class SecureItemStore;
class SessionStore;
class StartupViewModel;
class SystemInformation;
class TrayStatusBar;
class UrlOpener;
class UserDefaults;
class UuidGenerator;
class VpnPreferences;
class WidgetWindowSystem;
class CallableFunctions;
class ConnectionNotifier;
class DesktopNotifications;
class RemoteConfigClient;

// The program: picks the Linux implementations of every platform seam, owns the one connection
// controller of the run and declares the one window scene, "main". Closing the window leaves the
// program in the tray; "Open Quillon" builds a new window with a new root view and startup
// controller.
//
// Only what the window's first frame needs runs before it: the window with its root view and the
// cached session read from the secure store. The backend SDK (configured first of all that
// follows), its network stack and the remote configuration, the tray item and the writing of
// analytics events and reports wait for the first frame and start on the event loop's first turn
// after it (FirstFrame); the startup controller's backend calls wait for it too, in their order.
class QuillonIosApp {
public:
    static constexpr const char *mainSceneId = "main";
    static constexpr int defaultWindowWidth = 430;
    static constexpr int defaultWindowHeight = 820;

    // `secureItems` is the program's secure item store (its first reads may be under way).
    explicit QuillonIosApp(std::unique_ptr<SecureItemStore> secureItems);
    ~QuillonIosApp();
    QuillonIosApp(const QuillonIosApp &) = delete;
    QuillonIosApp &operator=(const QuillonIosApp &) = delete;

    // The connection controller of the whole run, created on first use.
    DashboardViewModel &vpnViewModel();

    // Declares the "main" scene and opens its window.
    void launch();
    // Shows the main window again (a later launch of the program asked for it, with the
    // activation token its launcher gave it, if any).
    void bringForward(const QString &activationToken = {});

    // The moment the first frame is on screen; work that can wait for it waits here.
    FirstFrame &firstFrame() { return *m_firstFrame; }

private:
    QWidget *makeMainSceneContent();
    std::unique_ptr<StartupViewModel> makeStartupViewModel();

    // The backend SDK with its network stack and the remote configuration, built on the first
    // backend call, which comes after the first frame.
    BackendGateway &backend();

    std::unique_ptr<FirstFrame> m_firstFrame;
    std::unique_ptr<Clock> m_clock;
    std::unique_ptr<ResourceBackendApp> m_backendApp;
    std::unique_ptr<FileAnalyticsLogger> m_analyticsFile;
    std::unique_ptr<HeldAnalyticsLogger> m_analytics;
    std::unique_ptr<FileCrashReporter> m_crashReportFile;
    std::unique_ptr<HeldCrashReporter> m_crashReporter;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<SecureItemStore> m_secureItems;
    std::unique_ptr<UuidGenerator> m_uuids;
    std::unique_ptr<SystemInformation> m_system;
    std::unique_ptr<UrlOpener> m_urlOpener;
    std::unique_ptr<CallableFunctions> m_functions;
    std::unique_ptr<RemoteConfigClient> m_remoteConfig;
    // Startup controllers come and go with their windows; the gateway and the store they borrow
    // stay for the run, so a request still running when a window closes never outlives them.
    std::unique_ptr<BackendGateway> m_backend;
    std::unique_ptr<BackendGateway> m_gateway;
    std::unique_ptr<SessionStore> m_sessionStore;
    std::unique_ptr<VpnPreferences> m_vpnPreferences;
    std::unique_ptr<DashboardViewModel> m_vpnViewModel;
    // Desktop notifications when the tunnel goes down unasked; they follow the controller.
    std::unique_ptr<DesktopNotifications> m_notifications;
    std::unique_ptr<ConnectionNotifier> m_connectionNotifier;

    std::unique_ptr<WidgetWindowSystem> m_windows;
    // The status item's installer sees the window system through this: it installs the tray item
    // after the first frame.
    std::unique_ptr<FirstFrameWindowSystem> m_statusItemWindows;
    std::unique_ptr<TrayStatusBar> m_statusBar;
};
