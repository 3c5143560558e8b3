#include "ui/ScreenRoom.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

std::optional<int> testedContentHeight;

// Title bar and borders of a window whose frame the window manager has not reported yet: about
// what the common desktops draw at scale 1.
constexpr int assumedFrameHeight = 40;

} // namespace

int ScreenRoom::contentHeight(const QWidget *widget)
{
    if (testedContentHeight) {
        return *testedContentHeight;
    }
    const QWidget *window = widget ? widget->window() : nullptr;
    QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return QWIDGETSIZE_MAX;
    }
    int frame = assumedFrameHeight;
    if (window && window->windowHandle()) {
        const QMargins margins = window->windowHandle()->frameMargins();
        if (margins.top() + margins.bottom() > 0) {
            frame = margins.top() + margins.bottom();
        }
    }
    return qMax(0, screen->availableGeometry().height() - frame);
}

int ScreenRoom::fitHeight(int wanted, const QWidget *widget)
{
    return qMin(wanted, contentHeight(widget));
}

void ScreenRoom::setContentHeightForTesting(std::optional<int> height)
{
    testedContentHeight = height;
}
