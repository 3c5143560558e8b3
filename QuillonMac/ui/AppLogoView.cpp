/*
 * Paints the logo clipped to a rounded frame, over a shadow that falls outside that frame. The
 * constructor, `frameRect` and the painting all rely on `shadowMargins`, so size and position stay
 * in step.
 */
#include "ui/AppLogoView.h"

#include "ui/DropShadow.h"
#include "ui/Icons.h"
#include "ui/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal cornerRadius = 22;
constexpr qreal shadowBlur = 10;
constexpr int shadowOffsetY = 5;
// The shadow fades out within one and a half blur radii of its edge.
constexpr int shadowReach = 15;
} // namespace

QMargins AppLogoView::shadowMargins()
{
    // The shadow is shifted down by 5, so the margins are 15 left and right, 10 above and 20
    // below, which makes the widget 134 x 134.
    return QMargins(
        shadowReach, shadowReach - shadowOffsetY, shadowReach, shadowReach + shadowOffsetY);
}

AppLogoView::AppLogoView(QWidget *parent) : QWidget(parent)
{
    setFixedSize(QSize(side, side).grownBy(shadowMargins()));
    setAccessibleName(QStringLiteral("AppLogo"));
}

QRect AppLogoView::frameRect() const
{
    const QMargins margins = shadowMargins();
    return QRect(margins.left(), margins.top(), side, side);
}

void AppLogoView::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(frameRect()), cornerRadius, cornerRadius);
    DropShadow::paint(painter, frame, Palette::withOpacity(Qt::black, 0.22), shadowBlur,
        QPointF(0, shadowOffsetY));
    // Clipping starts only after the shadow is painted, since it would otherwise cut off
    // everything outside the frame.
    painter.setClipPath(frame);
    painter.drawPixmap(frameRect(),
        Icons::image(QStringLiteral("AppLogo"), frameRect().size(), devicePixelRatioF()));
}
