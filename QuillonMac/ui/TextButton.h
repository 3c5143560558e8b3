#pragma once

#include "ui/PlainButton.h"
#include "ui/TextStyle.h"

#include <optional>

// A caption alone, drawn in a text style and colour ("Dismiss", "Close").
class TextButton : public PlainButton {
    Q_OBJECT

public:
    TextButton(const QString &caption, TextStyle style, std::optional<QFont::Weight> weight,
        const QColor &color, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};
