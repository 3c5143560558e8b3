#pragma once

#include "platform/WindowSystem.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

// Follows the main window's closing and switches the application between a windowed application
// and one that lives only in the status area. One shared instance lives for the whole run; the
// wiring creates it with its window system before the first window comes up.
class MacWindowLifecycleController : public QObject {
    Q_OBJECT

public:
    explicit MacWindowLifecycleController(WindowSystem &windows, QObject *parent = nullptr);
    ~MacWindowLifecycleController() override;

    // The instance of the run. `createShared` is called once by the wiring; the instance is
    // never released.
    static MacWindowLifecycleController &createShared(WindowSystem &windows);
    static MacWindowLifecycleController &shared();
    static bool hasShared();

    // Registers the window as the main window and follows its closing.
    void configure(QObject *window);
    // The observed window is about to close.
    void windowWillClose();

    // The main window while it is open; null once it closed.
    QObject *mainWindow() const { return m_mainWindow; }
    QObject *observedWindow() const { return m_observedWindow; }

    // Opens (or brings forward) the main window's scene; empty until an installer stores it.
    const std::function<void()> &openWindowAction() const { return m_openWindowAction; }
    void setOpenWindowAction(std::function<void()> action)
    {
        m_openWindowAction = std::move(action);
    }

    WindowSystem &windowSystem() const { return m_windows; }

private:
    void stopObserving();
    void switchToAccessoryUnlessAnotherWindowIsOpen();

    WindowSystem &m_windows;
    QPointer<QObject> m_mainWindow;
    // The window system owns its windows, so the observed window is held like the main window;
    // the observation itself is what this controller keeps until it moves to another window.
    QPointer<QObject> m_observedWindow;
    std::optional<WindowSystem::ObservationId> m_observation;
    std::function<void()> m_openWindowAction;
};
