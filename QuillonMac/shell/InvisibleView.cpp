/*
 * Strips a widget of size, background, mouse and focus, and recognises its update events.
 */
#include "shell/InvisibleView.h"

#include <QEvent>
#include <QWidget>

namespace InvisibleView {

void makeInvisible(QWidget *view)
{
    view->setFixedSize(0, 0);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setAttribute(Qt::WA_NoSystemBackground);
    view->setFocusPolicy(Qt::NoFocus);
}

bool isUpdate(const QEvent *event)
{
    // ParentChange arrives after the move, when the new parent is set.
    return event->type() == QEvent::Show || event->type() == QEvent::ParentChange;
}

} // namespace InvisibleView
