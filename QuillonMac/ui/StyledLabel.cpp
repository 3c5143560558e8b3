#include "ui/StyledLabel.h"

StyledLabel::StyledLabel(const QString &text, TextStyle style, std::optional<QFont::Weight> weight,
    const QColor &color, QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFont(TextStyles::font(style, weight));
    // Inside a button a label would otherwise draw with the button text colour of the window.
    setForegroundRole(QPalette::WindowText);
    setTextColor(color);
    setText(text);
}

void StyledLabel::setTextColor(const QColor &color)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
}

QColor StyledLabel::textColor() const
{
    return palette().color(QPalette::WindowText);
}
