#pragma once

#include "ui/PreparedDrawings.h"

#include <QWidget>

// The "AppLogo" image in a 104 x 104 frame with rounded corners and a soft shadow. The widget is
// larger than the frame by the shadow's reach; `shadowMargins` says by how much on each side so
// that a layout can keep its spacing measured from the frame.
//
// The artwork (the blurred shadow and the drawing, about a millisecond and a half of work) is
// drawn once per pixel ratio and kept in Qt's pixmap cache, on another thread (PreparedDrawings):
// started by the screen before it builds the view, or else when the view is made, so that it is
// ready when the screen around it has been built and is painted.
class AppLogoView : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 104;
    static QMargins shadowMargins();

    explicit AppLogoView(QWidget *parent = nullptr);

    // The view's whole picture at `dpr`, for PreparedDrawings.
    static PreparedDrawings::Keyed artworkDrawing(qreal dpr);

    // The logo's frame inside the widget.
    QRect frameRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
