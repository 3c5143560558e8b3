#pragma once

#include "platform/WindowSystem.h"

#include <QWidget>

class MacWindowLifecycleController;

// An invisible, zero-size view inside the main window's content. When it is created and whenever
// it is updated (shown again, moved to another parent) it schedules, for the next main-queue
// turn, the configuration of the window it is in: registered with the lifecycle controller and
// styled; updates before that turn are taken in by the one configuration. It is not in a window
// yet while it is being created, hence the deferral.
class MacWindowConfigurator : public QWidget {
    Q_OBJECT

public:
    MacWindowConfigurator(
        WindowSystem &windows, MacWindowLifecycleController &lifecycle, QWidget *parent = nullptr);

    // The main window's look: dark, transparent title bar, the brand navy under everything,
    // movable by its background.
    static WindowStyle mainWindowStyle();

    // Schedules the configuration again, as an update of the view does.
    void scheduleConfiguration();

protected:
    bool event(QEvent *event) override;

private:
    void configureWindow();

    WindowSystem &m_windows;
    MacWindowLifecycleController &m_lifecycle;
    bool m_configurationScheduled = false;
};
