#include "shell/MacWindowOpenActionInstaller.h"

#include "shell/InvisibleView.h"
#include "shell/MacWindowLifecycleController.h"

MacWindowOpenActionInstaller::MacWindowOpenActionInstaller(
    WindowSystem &windows, MacWindowLifecycleController &lifecycle, QWidget *parent)
    : QWidget(parent), m_windows(windows), m_lifecycle(lifecycle)
{
    InvisibleView::makeInvisible(this);
}

void MacWindowOpenActionInstaller::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window system outlives every window, so the action may hold it past this view.
    WindowSystem &windows = m_windows;
    m_lifecycle.setOpenWindowAction([&windows] { windows.openScene(QLatin1String(mainSceneId)); });
}
