#include "ui/FilledButton.h"

#include <QPainter>
#include <QPainterPath>

FilledButton::FilledButton(const QString &caption, const Look &look, QWidget *parent)
    : PlainButton(parent), m_look(look)
{
    setFont(TextStyles::font(look.style, look.weight));
    setText(caption);
    setAccessibleName(caption);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FilledButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()), metrics.height()).grownBy(m_look.padding);
}

QSize FilledButton::minimumSizeHint() const
{
    return sizeHint();
}

void FilledButton::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_look.cornerRadius, m_look.cornerRadius);
    painter.fillPath(shape, m_look.fill);
    if (isDown()) {
        // Darken the fill a little while pressed, whatever its colour.
        painter.fillPath(shape, QColor(0, 0, 0, 30));
    }
    painter.setOpacity(contentOpacity());
    painter.setFont(font());
    painter.setPen(m_look.textColor);
    painter.drawText(rect().marginsRemoved(m_look.padding), Qt::AlignCenter, text());
    painter.setOpacity(1.0);
    paintFocusRing(painter, QRectF(rect()), m_look.cornerRadius, m_look.textColor);
}
