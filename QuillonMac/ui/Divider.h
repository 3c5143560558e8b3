#pragma once

#include <QColor>
#include <QWidget>

// A thin horizontal line, indented from the leading edge.
class Divider : public QWidget {
    Q_OBJECT

public:
    Divider(const QColor &color, int leadingIndent, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    int m_leadingIndent;
};
