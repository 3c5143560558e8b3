#pragma once

#include <QPixmap>
#include <QWidget>

#include <future>

// The "AppLogo" image in a 104 x 104 frame with rounded corners and a soft shadow. The widget is
// larger than the frame by the shadow's reach; `shadowMargins` says by how much on each side so
// that a layout can keep its spacing measured from the frame.
//
// The artwork (the blurred shadow and the drawing, about a millisecond and a half of work) is
// drawn once per pixel ratio and kept in Qt's pixmap cache. The first view draws it on another
// thread, started when the view is made, so that it is ready when the screen around it has been
// built and is painted.
class AppLogoView : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 104;
    static QMargins shadowMargins();

    explicit AppLogoView(QWidget *parent = nullptr);
    // Waits for a drawing still under way.
    ~AppLogoView() override;

    // The logo's frame inside the widget.
    QRect frameRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap artwork(qreal dpr);

    std::future<QImage> m_drawing;
    qreal m_drawingRatio = 0;
};
