/*
 * Draws a coloured symbol in the middle of a fixed square button, fading it with the button's
 * content opacity.
 */
#include "ui/SymbolButton.h"

#include "ui/Icons.h"

#include <QPainter>

SymbolButton::SymbolButton(QString symbolName, int symbolSize, const QColor &color, int frameSide,
    const QString &accessibleName, QWidget *parent)
    : PlainButton(parent), m_symbolName(std::move(symbolName)), m_symbolSize(symbolSize),
      m_color(color)
{
    setFixedSize(frameSide, frameSide);
    // The text is not painted here; the button shows only the symbol.
    setText(accessibleName);
    setAccessibleName(accessibleName);
}

void SymbolButton::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize glyph(m_symbolSize, m_symbolSize);
    const QPixmap pixmap = Icons::symbol(m_symbolName, glyph, m_color, devicePixelRatioF());
    // Centres the symbol: a 24 px symbol in a 44 px frame starts at (44 - 24) / 2 = 10.
    const QRect target(
        QPoint((width() - glyph.width()) / 2, (height() - glyph.height()) / 2), glyph);
    painter.setOpacity(contentOpacity());
    painter.drawPixmap(target, pixmap);
    // Full opacity again, so the symbol's fading does not carry over to the focus ring.
    painter.setOpacity(1.0);
    paintFocusRing(painter, QRectF(rect()), 10, m_color);
}
