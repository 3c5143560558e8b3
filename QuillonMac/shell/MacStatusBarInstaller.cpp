#include "shell/MacStatusBarInstaller.h"

#include "shell/InvisibleView.h"
#include "shell/MacStatusBarController.h"
#include "tunnel/DashboardViewModel.h"

MacStatusBarInstaller::MacStatusBarInstaller(WindowSystem &windows,
    MacStatusBarController &controller, DashboardViewModel *vpnViewModel, QWidget *parent)
    : QWidget(parent), m_windows(windows), m_controller(controller), m_vpnViewModel(vpnViewModel)
{
    InvisibleView::makeInvisible(this);
    scheduleConfigure();
}

void MacStatusBarInstaller::scheduleConfigure()
{
    // The controller outlives this view; the configuration still runs when the window that
    // asked for it has gone meanwhile.
    MacStatusBarController *controller = &m_controller;
    QPointer<DashboardViewModel> vpnViewModel = m_vpnViewModel;
    m_windows.runOnNextTurn(controller, [controller, vpnViewModel] {
        if (vpnViewModel) {
            controller->configure(vpnViewModel);
        }
    });
}

bool MacStatusBarInstaller::event(QEvent *event)
{
    if (InvisibleView::isUpdate(event)) {
        scheduleConfigure();
    }
    return QWidget::event(event);
}
