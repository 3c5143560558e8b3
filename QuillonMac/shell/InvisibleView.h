#pragma once

class QEvent;
class QWidget;

// The shell's invisible helper views: they take no space, draw nothing and take no input, but
// live inside the window's content so that they come and go with it.
namespace InvisibleView {
void makeInvisible(QWidget *view);
// Whether the event is an update of the view: it was shown again or moved to another parent.
bool isUpdate(const QEvent *event);
} // namespace InvisibleView
