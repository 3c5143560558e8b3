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

QString artworkKey(qreal dpr)
{
    return QStringLiteral("quillon/app-logo@%1").arg(dpr);
}

// The view's whole picture, the shadow and the framed drawing, into a transparent image of the
// view's size at `dpr`. Touches nothing shared: any thread may call it.
QImage drawArtwork(const QByteArray &logoSource, QSize viewSize, QRect frameRect, qreal dpr)
{
    QImage canvas(viewSize * dpr, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(frameRect), cornerRadius, cornerRadius);
    DropShadow::paint(painter, frame, Palette::withOpacity(Qt::black, 0.22), shadowBlur,
        QPointF(0, shadowOffsetY));
    painter.setClipPath(frame);
    painter.drawImage(QRectF(frameRect), Icons::renderImage(logoSource, frameRect.size(), dpr));
    painter.end();
    return canvas;
}

QByteArray logoSource()
{
    return Icons::imageSource(QStringLiteral("AppLogo"));
}

// The view's size and the logo's frame inside it.
QSize viewSize()
{
    return QSize(AppLogoView::side, AppLogoView::side).grownBy(AppLogoView::shadowMargins());
}

QRect logoFrame()
{
    const QMargins margins = AppLogoView::shadowMargins();
    return QRect(margins.left(), margins.top(), AppLogoView::side, AppLogoView::side);
}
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
    setFixedSize(viewSize());
    setAccessibleName(QStringLiteral("AppLogo"));
    // Started now unless a screen started it earlier; a screen of another ratio draws its own.
    PreparedDrawings::prepare({ artworkDrawing(devicePixelRatioF()) });
}

PreparedDrawings::Keyed AppLogoView::artworkDrawing(qreal dpr)
{
    return { artworkKey(dpr), [source = logoSource(), dpr] {
                return drawArtwork(source, viewSize(), logoFrame(), dpr);
            } };
}

QRect AppLogoView::frameRect() const
{
    return logoFrame();
}

void AppLogoView::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, PreparedDrawings::take(artworkDrawing(devicePixelRatioF())));
}
