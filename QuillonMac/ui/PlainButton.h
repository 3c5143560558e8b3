#pragma once

#include <QAbstractButton>
#include <QColor>

class QPainter;

// Base of the screens' buttons: no platform decoration, each draws its own look. Being a real
// button, it is reachable by keyboard, and assistive technology sees a push button with its
// accessible name, its value, its checked state when it is checkable, and a "press" action that
// clicks it at once (a checkable one also answers "toggle" with a click, so that the screen, not
// the button, decides what is marked).
class PlainButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PlainButton(QWidget *parent = nullptr);

    // What assistive technology reads as the button's value; none by default.
    virtual QString accessibleValue() const { return {}; }

protected:
    // A ring around the button while it has keyboard focus after keyboard navigation.
    void paintFocusRing(
        QPainter &painter, const QRectF &shape, qreal cornerRadius, const QColor &color) const;
    // The opacity of the button's content: dimmed while pressed.
    qreal contentOpacity() const { return isDown() ? 0.6 : 1.0; }
};
