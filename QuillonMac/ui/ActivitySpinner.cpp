/*
 * Draws a ring of fading spokes whose bright head moves one place per timer tick. The show and
 * hide events start and stop the timer, so no ticks run while the widget is hidden. With 12 spokes
 * at 80 ms each, a full turn takes 960 ms.
 */
#include "ui/ActivitySpinner.h"

#include <QPainter>

namespace {
constexpr int spokes = 12;
constexpr int frameIntervalMs = 80;
} // namespace

ActivitySpinner::ActivitySpinner(int side, const QColor &color, QWidget *parent)
    : QWidget(parent), m_color(color)
{
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Loading"));
    m_timer.setInterval(frameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % spokes;
        update();
    });
}

void ActivitySpinner::showEvent(QShowEvent * /*event*/)
{
    m_timer.start();
}

void ActivitySpinner::hideEvent(QHideEvent * /*event*/)
{
    m_timer.stop();
}

void ActivitySpinner::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = qMin(width(), height()) / 2.0;
    const qreal spokeWidth = radius * 0.18;
    QPen pen(m_color, spokeWidth, Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The newest spoke is opaque; the ones behind it fade out.
        const int age = (m_step - i + spokes) % spokes;
        QColor color = m_color;
        // Age 0 keeps the colour's own alpha and age 11 keeps 0.175 of it, so no spoke vanishes.
        // With `m_step` 2, spoke 5 has age 9 and keeps 0.325.
        color.setAlphaF(static_cast<float>(m_color.alphaF() * (1.0 - age * 0.075)));
        pen.setColor(color);
        painter.setPen(pen);
        painter.save();
        painter.rotate(i * 360.0 / spokes);
        // The outer end stops half a pen width short because the round cap adds that much, which
        // puts the tip exactly on the radius.
        painter.drawLine(QPointF(0, -radius * 0.5), QPointF(0, -radius + spokeWidth / 2.0));
        painter.restore();
    }
}
