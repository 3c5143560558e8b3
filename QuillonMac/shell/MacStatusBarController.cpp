/*
 * Keeps a status item and its menu in step with the VPN status and carries out what is chosen
 * there. configure installs the item on its first call and subscribes to the view model; later
 * status changes and each opening of the menu lead to updateMenu, which also records the action
 * the toggle offers. toggleVpn checks that record against the live status before it acts. The
 * stored session is read anew whenever it is needed, so no copy of it can go stale here.
 */
#include "shell/MacStatusBarController.h"

#include "platform/ConsoleLog.h"
#include "shell/MacWindowLifecycleController.h"
#include "tunnel/DashboardViewModel.h"

namespace {

MacStatusBarController *sharedInstance = nullptr;

struct StatusPresentation {
    const char *title;
    const char *symbol;
    const char *toggleTitle;
    bool toggleEnabled;
};

// Both transitional statuses offer "Disconnect VPN" but disable it, so the menu toggle can be
// chosen only when shown as connected or disconnected.
StatusPresentation presentation(VpnConnectionStatus status)
{
    switch (status) {
    case VpnConnectionStatus::connecting:
        return { "Connecting", "shield", "Disconnect VPN", false };
    case VpnConnectionStatus::connected:
        return { "Connected", "shield.fill", "Disconnect VPN", true };
    case VpnConnectionStatus::reconnecting:
        return { "Reconnecting", "shield", "Disconnect VPN", false };
    case VpnConnectionStatus::disconnected:
        // The switch has no default label, so a compiler can warn about a status added to the enum
        // but not here; such a value would read as disconnected.
        break;
    }
    return { "Disconnected", "shield.slash", "Connect VPN", true };
}

} // namespace

MacStatusBarController::MacStatusBarController(StatusBar &statusBar, WindowSystem &windows,
    MacWindowLifecycleController &lifecycle, SessionStore sessionStore, QObject *parent)
    : QObject(parent), m_statusBar(statusBar), m_windows(windows), m_lifecycle(lifecycle),
      m_sessionStore(sessionStore)
{ }

MacStatusBarController::~MacStatusBarController() = default;

MacStatusBarController &MacStatusBarController::createShared(StatusBar &statusBar,
    WindowSystem &windows, MacWindowLifecycleController &lifecycle, SessionStore sessionStore)
{
    Q_ASSERT(!sharedInstance);
    sharedInstance = new MacStatusBarController(statusBar, windows, lifecycle, sessionStore);
    return *sharedInstance;
}

MacStatusBarController &MacStatusBarController::shared()
{
    Q_ASSERT(sharedInstance);
    return *sharedInstance;
}

bool MacStatusBarController::hasShared()
{
    return sharedInstance != nullptr;
}

QString MacStatusBarController::hintText()
{
    return QStringLiteral("Open Quillon to load the VPN configuration");
}

void MacStatusBarController::configure(DashboardViewModel *vpnViewModel)
{
    m_vpnViewModel = vpnViewModel;
    if (!m_statusItem) {
        installStatusItem();
    }
    // Without this, a second configure would leave the earlier subscription in place and each
    // change would update the menu twice. On the first call the handle is empty and nothing
    // happens.
    QObject::disconnect(m_statusSubscription);
    if (vpnViewModel) {
        vpnViewModel->prepare();
        // Each change gets its own main-thread task, which reads the status anew, so the menu
        // shows the status after the change has been stored.
        m_statusSubscription = connect(vpnViewModel, &DashboardViewModel::vpnStatusChanged, this,
            [this] { m_windows.runOnNextTurn(this, [this] { updateMenu(); }); });
    }
    // The subscription reports only later changes, so the current status is shown here.
    updateMenu();
}

void MacStatusBarController::installStatusItem()
{
    m_statusItem = m_statusBar.createSquareItem();
    if (m_statusItem->hasButton()) {
        m_statusItem->setButtonImage(menuBarImage());
        m_statusItem->setToolTip(QStringLiteral("Brivane"));
    }
    m_statusItem->setMenu(makeMenu());
    ConsoleLog::line(QStringLiteral("Mac status bar item installed."));
}

std::unique_ptr<StatusMenu> MacStatusBarController::makeMenu()
{
    auto menu = m_statusBar.createMenu();
    // The menu's callbacks hold a guarded pointer, so one that runs after the controller is
    // destroyed does nothing.
    const QPointer<MacStatusBarController> self(this);
    auto action = [self](void (MacStatusBarController::*method)()) {
        return [self, method] {
            if (self) {
                (self.data()->*method)();
            }
        };
    };

    const StatusPresentation initial = presentation(VpnConnectionStatus::disconnected);
    m_statusMenuItem = menu->addItem(QLatin1String(initial.title));
    m_statusMenuItem->setImage(m_statusBar.systemSymbol(QLatin1String(initial.symbol)));
    m_messageMenuItem = menu->addItem(hintText());
    // Stays hidden until updateMenu finds no usable session or toggleVpn fails to get one.
    m_messageMenuItem->setHidden(true);
    menu->addSeparator();
    m_toggleMenuItem = menu->addItem(
        QLatin1String(initial.toggleTitle), action(&MacStatusBarController::toggleVpn));
    menu->addItem(QStringLiteral("Open Quillon"), action(&MacStatusBarController::openMainWindow));
    menu->addSeparator();
    menu->addItem(QStringLiteral("Quit Brivane"), action(&MacStatusBarController::quitApp),
        QStringLiteral("q"));
    // The stored session may have arrived (or gone) since the last status change: the lines are
    // brought up to date each time the menu opens.
    menu->setAboutToShow(action(&MacStatusBarController::updateMenu));
    return menu;
}

void MacStatusBarController::updateMenu()
{
    // The menu item pointers are filled when the status item is installed, so this check covers
    // them too.
    if (!m_vpnViewModel || !m_statusItem) {
        return;
    }
    const VpnConnectionStatus status = m_vpnViewModel->vpnStatus();
    const StatusPresentation shown = presentation(status);
    m_statusMenuItem->setTitle(QLatin1String(shown.title));
    m_statusMenuItem->setImage(m_statusBar.systemSymbol(QLatin1String(shown.symbol)));
    m_toggleMenuItem->setTitle(QLatin1String(shown.toggleTitle));
    // Recorded together with the title, so toggleVpn knows which action the user saw. It is false
    // while connecting or reconnecting, matching the "Disconnect VPN" title.
    m_toggleOffersConnect = status == VpnConnectionStatus::disconnected;
    m_toggleMenuItem->setEnabled(shown.toggleEnabled);
    if (m_statusItem->hasButton()) {
        m_statusItem->setButtonImage(menuBarImage());
    }
    m_messageMenuItem->setHidden(cachedSession().has_value());
}

// Gives a session only when an activation is stored and the store finds a selected server for it
// in the stored list. If either is absent the result is empty: updateMenu then shows the hint, and
// toggleVpn opens the main window instead of connecting.
std::optional<StartupSession> MacStatusBarController::cachedSession()
{
    const std::optional<DeviceActivation> activation = m_sessionStore.loadActivation();
    if (!activation) {
        return std::nullopt;
    }
    const QList<VpnServer> servers = m_sessionStore.loadServers();
    const std::optional<VpnServer> selected = m_sessionStore.selectedServer(*activation, servers);
    if (!selected) {
        return std::nullopt;
    }
    return StartupSession { *activation, servers, *selected };
}

// Tries the menu bar logo, the app logo, the app icon and last the shield symbol. Only the first
// is marked as not a template; the others become templates. The result is empty if even the symbol
// cannot be had.
std::optional<StatusImage> MacStatusBarController::menuBarImage() const
{
    if (auto logo = m_statusBar.imageNamed(QStringLiteral("MacMenuBarLogo"))) {
        logo->isTemplate = false;
        return logo;
    }
    std::optional<StatusImage> image = m_statusBar.imageNamed(QStringLiteral("AppLogo"));
    if (!image) {
        image = m_statusBar.imageNamed(QStringLiteral("AppIcon"));
    }
    if (!image) {
        ConsoleLog::line(
            QStringLiteral("Mac status bar app icon asset missing; using fallback shield."));
        image = m_statusBar.systemSymbol(QStringLiteral("shield.fill"), QStringLiteral("Brivane"));
    }
    if (image) {
        image->isTemplate = true;
    }
    return image;
}

void MacStatusBarController::toggleVpn()
{
    DashboardViewModel *vpn = m_vpnViewModel;
    if (!vpn) {
        return;
    }
    // The menu follows a status change a turn later. A toggle chosen from a menu shown before
    // the change offered the other action: a "Connect VPN" finds a connect (the window's, say)
    // under way, a "Disconnect VPN" a tunnel already down. Either leaves things as they are.
    const bool disconnected = vpn->vpnStatus() == VpnConnectionStatus::disconnected;
    if (m_toggleOffersConnect != disconnected) {
        return;
    }
    // This covers connecting and reconnecting too. If the menu was drawn while connected and the
    // tunnel has since begun reconnecting, the recorded offer and the disconnected flag are both
    // false, so the check above lets the click through and the connection is stopped.
    if (!disconnected) {
        vpn->stopConnection();
        return;
    }
    const std::optional<StartupSession> session = cachedSession();
    if (!session) {
        if (m_messageMenuItem) {
            // Lasts until the next updateMenu, which decides again from the store.
            m_messageMenuItem->setHidden(false);
        }
        openMainWindow();
        return;
    }
    vpn->startConnection(session->selectedServer, session->activation);
}

void MacStatusBarController::openMainWindow()
{
    // The application may be in accessory mode without a window, so the policy changes first. The
    // open action runs before the window list is read, so that a window it opens at once can be
    // found below.
    m_windows.setActivationPolicy(ActivationPolicy::regular);
    if (const auto &open = m_lifecycle.openWindowAction()) {
        // A copy: opening may replace the stored action.
        auto action = open;
        action();
    }
    m_windows.activateApplication();

    QObject *target = m_lifecycle.mainWindow();
    const QList<QObject *> windows = m_windows.windows();
    // Without a main window, the first one that is not minimised is taken: with a minimised window
    // listed before a shown one, the shown one comes forward.
    if (!target) {
        for (QObject *window : windows) {
            if (!m_windows.isMiniaturized(window)) {
                target = window;
                break;
            }
        }
    }
    // All the listed windows are minimised here, so the first is used. With an empty list there is
    // no target and nothing is brought forward.
    if (!target && !windows.isEmpty()) {
        target = windows.first();
    }
    if (target) {
        m_windows.bringToFront(target);
    }
}

void MacStatusBarController::quitApp()
{
    m_windows.terminate();
}
