#pragma once

#include <QWidget>

// The "AppLogo" image in a 104 x 104 frame with rounded corners and a soft shadow. The widget is
// larger than the frame by the shadow's reach; `shadowMargins` says by how much on each side so
// that a layout can keep its spacing measured from the frame.
class AppLogoView : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 104;
    static QMargins shadowMargins();

    explicit AppLogoView(QWidget *parent = nullptr);

    // The logo's frame inside the widget.
    QRect frameRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
