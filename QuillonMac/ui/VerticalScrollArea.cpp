#include "ui/VerticalScrollArea.h"

#include <QScrollBar>

VerticalScrollArea::VerticalScrollArea(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The area only scrolls; Tab goes from one control inside it to the next, and the area
    // brings the focused one into view.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Qt shows or hides an as-needed scroll bar on the loop's next turn after its range changed.
    // A new screen's area starts small, so its range first says "needed" and then, once the area
    // has its size, "not needed": the screen's first frame would still show the bar and lay the
    // content out narrower by its width. The bar follows the range at once instead (laying the
    // area out again can change the range once more, which that same lay-out takes in).
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_layingOut) {
            return;
        }
        m_layingOut = true;
        setViewportMargins(viewportMargins()); // lays the bars and the viewport out now
        m_layingOut = false;
    });
    setWidget(content);
    // setWidget() makes the content paint its own background; the screen's shows through.
    content->setAutoFillBackground(false);
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px 4px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 90); border-radius: 3px;"
        " min-height: 32px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
}
