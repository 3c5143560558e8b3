#pragma once

#include "ui/StyledLabel.h"

#include <QStringList>

// A styled label for text of any length that must not widen its screen, such as a server name
// from the backend: the text wraps onto at most `maxLines` lines (at word boundaries where it
// can, anywhere where it must) and the last line ends in an ellipsis when more is left. text()
// stays the whole text; the label shrinks to a few characters' width and takes the height its
// lines need at the width it is given (it asks its layout again when a new width changes the
// number of lines, so a short text keeps exactly the one-line size of a plain label).
class ElidingLabel : public StyledLabel {
    Q_OBJECT

public:
    ElidingLabel(const QString &text, TextStyle style, std::optional<QFont::Weight> weight,
        const QColor &color, int maxLines, QWidget *parent = nullptr);

    int maxLines() const { return m_maxLines; }
    // The lines shown at `width`; the last one elided when the text does not fit.
    QStringList shownLines(int width) const;
    // The lines shown at the label's present width.
    QStringList shownLines() const { return shownLines(contentsRect().width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int heightOfLines(qsizetype lineCount) const;

    int m_maxLines;
    // Layouts ask for the same width many times; the last answer is kept for its text and width.
    mutable QString m_cachedText;
    mutable int m_cachedWidth = -1;
    mutable QStringList m_cachedLines;
};
