#include "ui/PlainButton.h"

#include <QPainter>
#include <QPainterPath>

PlainButton::PlainButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

void PlainButton::paintFocusRing(
    QPainter &painter, const QRectF &shape, qreal cornerRadius, const QColor &color) const
{
    if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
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
