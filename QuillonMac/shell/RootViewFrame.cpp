#include "shell/RootViewFrame.h"

#include <QResizeEvent>

#include <algorithm>

RootViewFrame::RootViewFrame(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void RootViewFrame::setRootView(QWidget *view)
{
    delete m_view;
    m_view = view;
    if (view) {
        view->setParent(this);
        view->setMinimumSize(minimumWidth, minimumHeight);
        view->setMaximumWidth(maximumWidth);
        placeRootView();
        view->show();
    }
}

QSize RootViewFrame::sizeHint() const
{
    return { idealWidth, idealHeight };
}

QSize RootViewFrame::minimumSizeHint() const
{
    return { minimumWidth, minimumHeight };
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
    const int height = std::max(this->height(), minimumHeight);
    // Centred; when the window is smaller than the frame's minimum the view overhangs evenly.
    m_view->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}
