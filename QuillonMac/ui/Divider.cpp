#include "ui/Divider.h"

#include <QPainter>

Divider::Divider(const QColor &color, int leadingIndent, QWidget *parent)
    : QWidget(parent), m_color(color), m_leadingIndent(leadingIndent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    const int start = layoutDirection() == Qt::LeftToRight ? m_leadingIndent : 0;
    painter.fillRect(QRect(start, 0, width() - m_leadingIndent, height()), m_color);
}
