#pragma once

#include "ui/PlainButton.h"
#include "ui/TextStyle.h"

#include <QMargins>

#include <optional>

// A caption on a filled rounded rectangle ("Retry", "SAVE").
class FilledButton : public PlainButton {
    Q_OBJECT

public:
    struct Look {
        TextStyle style = TextStyle::body;
        std::optional<QFont::Weight> weight;
        QColor textColor;
        QColor fill;
        qreal cornerRadius = 8;
        // Space between the caption and the edge of the fill.
        QMargins padding;
    };

    FilledButton(const QString &caption, const Look &look, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
};
