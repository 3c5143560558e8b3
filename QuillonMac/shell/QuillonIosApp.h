#pragma once

#include <QString>

#include <memory>

class BackendGateway;
class Clock;
class CrashReporter;
class DashboardViewModel;
class FileAnalyticsLogger;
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
class RemoteConfigClient;

// The program: prepares the backend SDK before anything else, picks the Linux implementations of
// every platform seam, owns the one connection controller of the run and declares the one window
// scene, "main". Closing the window leaves the program in the tray; "Open Quillon" builds a new
// window with a new root view and startup controller.
class QuillonIosApp {
public:
    static constexpr const char *mainSceneId = "main";
    static constexpr int defaultWindowWidth = 430;
    static constexpr int defaultWindowHeight = 820;

    QuillonIosApp();
    ~QuillonIosApp();
    QuillonIosApp(const QuillonIosApp &) = delete;
    QuillonIosApp &operator=(const QuillonIosApp &) = delete;

    // The connection controller of the whole run, created on first use.
    DashboardViewModel &vpnViewModel();

    // Declares the "main" scene and opens its window.
    void launch();
    // Shows the main window again (a later launch of the program asked for it).
    void bringForward();

private:
    QWidget *makeMainSceneContent();
    std::unique_ptr<StartupViewModel> makeStartupViewModel();

    // The backend SDK and its analytics, configured before the rest exists.
    std::unique_ptr<Clock> m_clock;
    std::unique_ptr<ResourceBackendApp> m_backendApp;
    std::unique_ptr<FileAnalyticsLogger> m_analytics;

    std::unique_ptr<CrashReporter> m_crashReporter;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<SecureItemStore> m_secureItems;
    std::unique_ptr<UuidGenerator> m_uuids;
    std::unique_ptr<SystemInformation> m_system;
    std::unique_ptr<UrlOpener> m_urlOpener;
    std::unique_ptr<CallableFunctions> m_functions;
    std::unique_ptr<RemoteConfigClient> m_remoteConfig;
    // Startup controllers come and go with their windows; the gateway and the store they borrow
    // stay for the run, so a request still running when a window closes never outlives them.
    std::unique_ptr<BackendGateway> m_gateway;
    std::unique_ptr<SessionStore> m_sessionStore;
    std::unique_ptr<VpnPreferences> m_vpnPreferences;
    std::unique_ptr<DashboardViewModel> m_vpnViewModel;

    std::unique_ptr<WidgetWindowSystem> m_windows;
    std::unique_ptr<TrayStatusBar> m_statusBar;
};
