#pragma once

#include "model/StartupSession.h"
#include "platform/StatusBar.h"
#include "platform/WindowSystem.h"
#include "startup/SessionStore.h"
#include "tunnel/DashboardViewModel.h"
#include "tunnel/VpnConnectionStatus.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class MacWindowLifecycleController;

// The status item and its menu: the connection status, connect/disconnect, open the main window,
// quit. It follows the connection controller and reads the stored session, so a connect from the
// menu works while the window is closed. One shared instance lives for the whole run; the wiring
// creates it with its collaborators.
class MacStatusBarController : public QObject {
    Q_OBJECT

public:
    MacStatusBarController(StatusBar &statusBar, WindowSystem &windows,
        MacWindowLifecycleController &lifecycle, SessionStore sessionStore,
        QObject *parent = nullptr);
    ~MacStatusBarController() override;

    // The instance of the run. `createShared` is called once by the wiring; the instance is
    // never released.
    static MacStatusBarController &createShared(StatusBar &statusBar, WindowSystem &windows,
        MacWindowLifecycleController &lifecycle, SessionStore sessionStore);
    static MacStatusBarController &shared();
    static bool hasShared();

    // The hint shown when there is no usable stored session.
    static QString hintText();

    // Attaches to a connection controller; may be called any number of times. The first call
    // installs the status item.
    void configure(DashboardViewModel *vpnViewModel);

    // Menu actions.
    void toggleVpn();
    void openMainWindow();
    void quitApp();

private:
    void installStatusItem();
    std::unique_ptr<StatusMenu> makeMenu();
    void updateMenu();
    std::optional<StartupSession> cachedSession();
    std::optional<StatusImage> menuBarImage() const;

    StatusBar &m_statusBar;
    WindowSystem &m_windows;
    MacWindowLifecycleController &m_lifecycle;

    std::unique_ptr<StatusItem> m_statusItem;
    QPointer<DashboardViewModel> m_vpnViewModel;
    SessionStore m_sessionStore;
    QMetaObject::Connection m_statusSubscription;
    // Owned by the menu, which the status item owns.
    StatusMenuItem *m_statusMenuItem = nullptr;
    StatusMenuItem *m_toggleMenuItem = nullptr;
    StatusMenuItem *m_messageMenuItem = nullptr;
    bool m_toggleOffersConnect = true; // what the menu last showed on the toggle
};
