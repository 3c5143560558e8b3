#include "shell/MacWindowLifecycleController.h"

#include "shell/ShellLog.h"

namespace {
MacWindowLifecycleController *sharedInstance = nullptr;
}

MacWindowLifecycleController::MacWindowLifecycleController(WindowSystem &windows, QObject *parent)
    : QObject(parent), m_windows(windows)
{ }

MacWindowLifecycleController::~MacWindowLifecycleController()
{
    stopObserving();
}

MacWindowLifecycleController &MacWindowLifecycleController::createShared(WindowSystem &windows)
{
    Q_ASSERT(!sharedInstance);
    sharedInstance = new MacWindowLifecycleController(windows);
    return *sharedInstance;
}

MacWindowLifecycleController &MacWindowLifecycleController::shared()
{
    Q_ASSERT(sharedInstance);
    return *sharedInstance;
}

bool MacWindowLifecycleController::hasShared()
{
    return sharedInstance != nullptr;
}

void MacWindowLifecycleController::configure(QObject *window)
{
    if (!window) {
        return;
    }
    m_mainWindow = window;
    m_windows.setActivationPolicy(ActivationPolicy::regular);
    if (m_observedWindow == window && m_observation) {
        return;
    }
    stopObserving();
    m_observedWindow = window;
    m_observation = m_windows.addWillCloseObserver(window, [self = QPointer(this)] {
        if (self) {
            self->windowWillClose();
        }
    });
}

void MacWindowLifecycleController::windowWillClose()
{
    m_mainWindow = nullptr;
    m_windows.runOnNextTurn(this, [this] { switchToAccessoryUnlessAnotherWindowIsOpen(); });
}

void MacWindowLifecycleController::switchToAccessoryUnlessAnotherWindowIsOpen()
{
    for (QObject *window : m_windows.windows()) {
        if (!m_windows.isVisible(window)) {
            continue;
        }
        if (!m_observedWindow || window != m_observedWindow) {
            // Another window is still open; the application stays windowed.
            return;
        }
    }
    qCDebug(lcShell) << "Main window closed; living on in the status area";
    m_windows.setActivationPolicy(ActivationPolicy::accessory);
}

void MacWindowLifecycleController::stopObserving()
{
    if (m_observation) {
        m_windows.removeWillCloseObserver(*m_observation);
        m_observation.reset();
    }
}
