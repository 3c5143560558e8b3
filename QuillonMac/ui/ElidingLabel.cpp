#include "ui/ElidingLabel.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>

ElidingLabel::ElidingLabel(const QString &text, TextStyle style,
    std::optional<QFont::Weight> weight, const QColor &color, int maxLines, QWidget *parent)
    : StyledLabel(text, style, weight, color, parent), m_maxLines(qMax(1, maxLines))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

QStringList ElidingLabel::shownLines(int width) const
{
    // Line breaks and runs of blanks inside a name are laid out as single blanks.
    if (width == m_cachedWidth && text() == m_cachedText) {
        return m_cachedLines;
    }
    const QString shown = text().simplified();
    if (shown.isEmpty() || width <= 0) {
        return { shown };
    }
    const QFontMetrics metrics(font());
    if (metrics.horizontalAdvance(shown) <= width) {
        return { shown };
    }
    QTextLayout layout(shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1) {
            // The last line the label may show takes the rest of the text, cut with an ellipsis.
            lines.append(metrics.elidedText(shown.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(shown.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    m_cachedText = text();
    m_cachedWidth = width;
    m_cachedLines = lines;
    return lines;
}

int ElidingLabel::heightOfLines(qsizetype lineCount) const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return metrics.height() + int(qMax<qsizetype>(0, lineCount - 1)) * metrics.lineSpacing()
        + margins.top() + margins.bottom();
}

QSize ElidingLabel::sizeHint() const
{
    // As wide as the text on one line (the layout narrows it to what the screen has), as high as
    // its lines at the width it has now.
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    const int width = contentsRect().width();
    return { metrics.horizontalAdvance(text().simplified()) + margins.left() + margins.right(),
        heightOfLines(width > 0 ? shownLines(width).size() : 1) };
}

QSize ElidingLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    const int width = qMin(sizeHint().width(),
        metrics.horizontalAdvance(QStringLiteral("MMM…")) + margins.left() + margins.right());
    return { width, sizeHint().height() };
}

void ElidingLabel::resizeEvent(QResizeEvent *event)
{
    StyledLabel::resizeEvent(event);
    const QMargins margins = contentsMargins();
    const int oldWidth = event->oldSize().width() - margins.left() - margins.right();
    const qsizetype before = oldWidth > 0 ? shownLines(oldWidth).size() : 1;
    if (shownLines().size() != before) {
        updateGeometry();
    }
}

void ElidingLabel::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const QRect area = contentsRect();
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    int top = area.top();
    for (const QString &line : shownLines(area.width())) {
        painter.drawText(QRect(area.left(), top, area.width(), metrics.height()),
            int(horizontal | Qt::AlignTop) | Qt::TextSingleLine, line);
        top += metrics.lineSpacing();
    }
}

void ElidingLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_cachedWidth = -1;
    }
    StyledLabel::changeEvent(event);
}
