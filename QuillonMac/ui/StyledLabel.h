#pragma once

#include "ui/TextStyle.h"

#include <QColor>
#include <QLabel>

#include <optional>

// A line of text in one of the named text styles and a colour. Always plain text: server names
// come from the backend and must never be read as markup.
class StyledLabel : public QLabel {
    Q_OBJECT

public:
    StyledLabel(const QString &text, TextStyle style, std::optional<QFont::Weight> weight,
        const QColor &color, QWidget *parent = nullptr);

    void setTextColor(const QColor &color);
    QColor textColor() const;
};
