#pragma once

#include <QColor>
#include <QWidget>

// A plain surface: a rounded rectangle filled with one colour, behind its child widgets.
class RoundedPanel : public QWidget {
    Q_OBJECT

public:
    RoundedPanel(const QColor &fill, qreal cornerRadius, QWidget *parent = nullptr);

    QColor fill() const { return m_fill; }
    qreal cornerRadius() const { return m_cornerRadius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    qreal m_cornerRadius;
};
