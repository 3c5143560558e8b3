#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// An indeterminate spinner: spokes that fade around the circle while it is shown.
class ActivitySpinner : public QWidget {
    Q_OBJECT

public:
    ActivitySpinner(int side, const QColor &color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_color;
    QTimer m_timer;
    int m_step = 0;
};
