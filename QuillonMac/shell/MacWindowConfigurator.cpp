#include "shell/MacWindowConfigurator.h"

#include "shell/InvisibleView.h"
#include "shell/MacWindowLifecycleController.h"

#include <QEvent>

MacWindowConfigurator::MacWindowConfigurator(
    WindowSystem &windows, MacWindowLifecycleController &lifecycle, QWidget *parent)
    : QWidget(parent), m_windows(windows), m_lifecycle(lifecycle)
{
    InvisibleView::makeInvisible(this);
    scheduleConfiguration();
}

WindowStyle MacWindowConfigurator::mainWindowStyle()
{
    WindowStyle style;
    style.darkAppearance = true;
    style.transparentTitleBar = true;
    style.backgroundRed = 0.082;
    style.backgroundGreen = 0.11;
    style.backgroundBlue = 0.337;
    style.backgroundOpacity = 1.0;
    style.movableByBackground = true;
    return style;
}

void MacWindowConfigurator::scheduleConfiguration()
{
    // Updates that come before the scheduled configuration runs are taken in by it: it looks up
    // the view's window when it runs. (Showing the window is such an update, right after the
    // view was made, and styling the window sets the palette of everything in it.)
    if (m_configurationScheduled) {
        return;
    }
    m_configurationScheduled = true;
    m_windows.runOnNextTurn(this, [this] {
        m_configurationScheduled = false;
        configureWindow();
    });
}

bool MacWindowConfigurator::event(QEvent *event)
{
    if (InvisibleView::isUpdate(event)) {
        scheduleConfiguration();
    }
    return QWidget::event(event);
}

void MacWindowConfigurator::configureWindow()
{
    QObject *window = m_windows.windowOf(this);
    if (!window) {
        return;
    }
    m_lifecycle.configure(window);
    m_windows.applyStyle(window, mainWindowStyle());
}
