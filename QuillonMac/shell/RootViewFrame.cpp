#include "shell/RootViewFrame.h"

#include "ui/ScreenRoom.h"

#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>

RootViewFrame::RootViewFrame(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_fittedMinimumHeight = ScreenRoom::fitHeight(minimumHeight, this);
}

int RootViewFrame::fittedMinimumHeight() const
{
    return m_fittedMinimumHeight;
}

void RootViewFrame::fitToScreen()
{
    const int fitted = ScreenRoom::fitHeight(minimumHeight, this);
    if (fitted == m_fittedMinimumHeight) {
        return;
    }
    m_fittedMinimumHeight = fitted;
    if (m_view) {
        m_view->setMinimumSize(minimumWidth, fitted);
    }
    updateGeometry();
    placeRootView();
}

void RootViewFrame::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followScreen();
    fitToScreen();
}

void RootViewFrame::followScreen()
{
    QWindow *handle = window()->windowHandle();
    if (!handle || m_screenChanged) {
        return;
    }
    auto follow = [this](QScreen *screen) {
        QObject::disconnect(m_availableChanged);
        if (screen) {
            m_availableChanged = connect(
                screen, &QScreen::availableGeometryChanged, this, &RootViewFrame::fitToScreen);
        }
        fitToScreen();
    };
    m_screenChanged = connect(handle, &QWindow::screenChanged, this, follow);
    follow(handle->screen());
}

void RootViewFrame::setRootView(QWidget *view)
{
    delete m_view;
    m_view = view;
    if (view) {
        view->setParent(this);
        view->setMinimumSize(minimumWidth, m_fittedMinimumHeight);
        view->setMaximumWidth(maximumWidth);
        placeRootView();
        view->show();
    }
}

QSize RootViewFrame::sizeHint() const
{
    return { idealWidth, ScreenRoom::fitHeight(idealHeight, this) };
}

QSize RootViewFrame::minimumSizeHint() const
{
    return { minimumWidth, m_fittedMinimumHeight };
}

void RootViewFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeRootView();
}

void RootViewFrame::placeRootView()
{
    if (!m_view) {
        return;
    }
    const int width = std::clamp(this->width(), minimumWidth, maximumWidth);
    const int height = std::max(this->height(), m_fittedMinimumHeight);
    // Centred; when the window is smaller than the frame's minimum the view overhangs evenly.
    m_view->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}
