/*
 * Draws a caption as a button without a frame, sized from its font and text plus a small padding.
 */
#include "ui/TextButton.h"

#include <QPainter>

namespace {
// Room around the caption so that the press area is comfortable and the focus ring fits.
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 4;
} // namespace

TextButton::TextButton(const QString &caption, TextStyle style, std::optional<QFont::Weight> weight,
    const QColor &color, QWidget *parent)
    : PlainButton(parent), m_color(color)
{
    setFont(TextStyles::font(style, weight));
    setText(caption);
    setAccessibleName(caption);
    // With the fixed policy a layout keeps the button at its size hint instead of stretching it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Padding counts on both sides: a caption 40 px wide and 20 px high gives 52 x 28.
    return QSize(metrics.horizontalAdvance(text()) + 2 * horizontalPadding,
        metrics.height() + 2 * verticalPadding);
}

void TextButton::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(contentOpacity());
    painter.setFont(font());
    painter.setPen(m_color);
    painter.drawText(rect(), Qt::AlignCenter, text());
    // The ring is drawn at full opacity even when the caption is faded.
    painter.setOpacity(1.0);
    paintFocusRing(painter, QRectF(rect()), 6, m_color);
}
