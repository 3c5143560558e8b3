#include "ui/PlainButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

namespace {

class PlainButtonAccessible final : public QAccessibleWidget {
public:
    explicit PlainButtonAccessible(PlainButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    { }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value) {
            return button()->accessibleValue();
        }
        if (kind == QAccessible::Description && button()->accessibleDescription().isEmpty()
            && !button()->plainToolTip().isEmpty()) {
            return button()->plainToolTip();
        }
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) {
            text = button()->text();
        }
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
        }
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (button()->isEnabled()) {
            names << pressAction();
            if (button()->isCheckable()) {
                names << toggleAction();
            }
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction() || actionName == toggleAction()) {
            if (button()->isEnabled()) {
                button()->click();
            }
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

private:
    PlainButton *button() const { return static_cast<PlainButton *>(widget()); }
};

QAccessibleInterface *accessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("PlainButton") && object && object->isWidgetType()) {
        return new PlainButtonAccessible(static_cast<PlainButton *>(object));
    }
    return nullptr;
}

} // namespace

PlainButton::PlainButton(QWidget *parent) : QAbstractButton(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

void PlainButton::setPlainToolTip(const QString &text)
{
    m_plainToolTip = text;
    // Escaped in a paragraph that keeps its spaces: rich text that shows the text as it is.
    setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpacePre));
}

bool PlainButton::showsFocusRing() const
{
    if (!hasFocus() || m_focusReason == Qt::MouseFocusReason) {
        return false;
    }
    // Focus moved by the keyboard always shows; focus a window hands out on its own (when it
    // opens or comes back) shows once the keyboard has been used in that window.
    switch (m_focusReason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        return true;
    default:
        return window()->testAttribute(Qt::WA_KeyboardFocusChange);
    }
}

void PlainButton::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier) {
        if (isEnabled() && !event->isAutoRepeat()) {
            click();
        }
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PlainButton::focusInEvent(QFocusEvent *event)
{
    m_focusReason = event->reason();
    QAbstractButton::focusInEvent(event);
    update();
}

void PlainButton::paintFocusRing(
    QPainter &painter, const QRectF &shape, qreal cornerRadius, const QColor &color) const
{
    if (!showsFocusRing()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 2.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
    painter.restore();
}
