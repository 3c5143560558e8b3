#pragma once

#include "platform/WindowSystem.h"
#include "tunnel/DashboardViewModel.h"

#include <QPointer>
#include <QWidget>

class MacStatusBarController;

// An invisible, zero-size view in the main window's content through which the window hands the
// run's connection controller to the status item. When it is created and on every update it
// schedules the status item controller's `configure` for a later main-thread turn.
class MacStatusBarInstaller : public QWidget {
    Q_OBJECT

public:
    MacStatusBarInstaller(WindowSystem &windows, MacStatusBarController &controller,
        DashboardViewModel *vpnViewModel, QWidget *parent = nullptr);

    DashboardViewModel *vpnViewModel() const { return m_vpnViewModel; }

    // Schedules `configure` again, as an update of the view does.
    void scheduleConfigure();

protected:
    bool event(QEvent *event) override;

private:
    WindowSystem &m_windows;
    MacStatusBarController &m_controller;
    QPointer<DashboardViewModel> m_vpnViewModel;
};
