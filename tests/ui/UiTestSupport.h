#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

// Finding and pressing widgets the way assistive technology sees them: by accessible name, among
// the widgets that are shown.
namespace uitest {

// Shows the widget and lets its layouts (scroll areas included) settle.
inline void showAndSettle(QWidget *widget)
{
    widget->show();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

inline QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

inline bool isShownIn(QWidget *widget, QWidget *root)
{
    return widget == root || widget->isVisibleTo(root);
}

template <typename T = QWidget> QList<T *> findAllByName(QWidget *root, const QString &name)
{
    QList<T *> found;
    QList<QWidget *> candidates = root->findChildren<QWidget *>();
    candidates.prepend(root);
    for (QWidget *widget : candidates) {
        T *typed = qobject_cast<T *>(widget);
        if (typed && isShownIn(widget, root) && accessibleName(widget) == name) {
            found.append(typed);
        }
    }
    return found;
}

template <typename T = QWidget> T *findByName(QWidget *root, const QString &name)
{
    const QList<T *> found = findAllByName<T>(root, name);
    return found.size() == 1 ? found.first() : nullptr;
}

// Whether the accessibility tree under `root` holds an object with this name, shown or not: a
// screen reader walking the tree finds hidden widgets too.
inline bool accessibleTreeHolds(QWidget *root, const QString &name)
{
    const std::function<bool(QAccessibleInterface *)> holds = [&](QAccessibleInterface *node) {
        if (!node) {
            return false;
        }
        if (node->text(QAccessible::Name) == name) {
            return true;
        }
        for (int i = 0; i < node->childCount(); ++i) {
            if (holds(node->child(i))) {
                return true;
            }
        }
        return false;
    };
    return holds(QAccessible::queryAccessibleInterface(root));
}

// Whether anything shown under `root` carries this accessible name.
inline bool anyNamed(QWidget *root, const QString &name)
{
    return !findAllByName(root, name).isEmpty();
}

// Every shown label's text, in creation order.
inline QStringList shownTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (isShownIn(label, root) && !label->text().isEmpty()) {
            texts.append(label->text());
        }
    }
    return texts;
}

// Presses a button as a screen reader does, through its accessible "press" action (a checkable
// button offers "toggle" instead).
inline void pressAccessibly(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(face, nullptr);
    QAccessibleActionInterface *actions = face->actionInterface();
    ASSERT_NE(actions, nullptr);
    for (const QString &action :
        { QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction() }) {
        if (actions->actionNames().contains(action)) {
            actions->doAction(action);
            return;
        }
    }
    FAIL() << "no press action on " << face->text(QAccessible::Name).toStdString();
}

// A left click at `position` of `widget`, delivered to whatever is drawn there and passed up to
// its parents as the window system would.
inline void clickAt(QWidget *widget, QPoint position)
{
    QWidget *target = widget->childAt(position);
    QPoint local = position;
    if (target) {
        local = target->mapFrom(widget, position);
    } else {
        target = widget;
    }
    const QPointF global = target->mapToGlobal(QPointF(local));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), global, Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), global, Qt::LeftButton,
        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

inline QImage render(QWidget *widget)
{
    return widget->grab().toImage();
}

} // namespace uitest
