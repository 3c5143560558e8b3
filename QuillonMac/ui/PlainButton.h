#pragma once

#include <QAbstractButton>
#include <QColor>

class QPainter;

// Base of the screens' buttons: no platform decoration, each draws its own look. Being a real
// button, it is reachable by keyboard and offers the "press" action to assistive technology.
class PlainButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PlainButton(QWidget *parent = nullptr);

protected:
    // A ring around the button while it has keyboard focus after keyboard navigation.
    void paintFocusRing(
        QPainter &painter, const QRectF &shape, qreal cornerRadius, const QColor &color) const;
    // The opacity of the button's content: dimmed while pressed.
    qreal contentOpacity() const { return isDown() ? 0.6 : 1.0; }
};
