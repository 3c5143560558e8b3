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
    // Whether the focus ring is drawn now: the button has the focus and did not get it from a
    // pointer press.
    bool showsFocusRing() const;
    // A tooltip shown exactly as `text` reads: Qt takes a tooltip that looks like markup for rich
    // text (an image tag in a server's name would be loaded). Assistive technology reads the
    // text as the button's description unless the button has one of its own.
    void setPlainToolTip(const QString &text);
    QString plainToolTip() const { return m_plainToolTip; }

protected:
    // Return and Enter press the focused button, as Space does.
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    // A ring around the button while it shows its focus (see showsFocusRing).
    void paintFocusRing(
        QPainter &painter, const QRectF &shape, qreal cornerRadius, const QColor &color) const;
    // The opacity of the button's content: dimmed while pressed.
    qreal contentOpacity() const { return isDown() ? 0.6 : 1.0; }

private:
    Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
    QString m_plainToolTip;
};
