#include "ui/AppLogoView.h"

#include "ui/DropShadow.h"
#include "ui/Icons.h"
#include "ui/Palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <system_error>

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
} // namespace

QMargins AppLogoView::shadowMargins()
{
    return QMargins(
        shadowReach, shadowReach - shadowOffsetY, shadowReach, shadowReach + shadowOffsetY);
}

AppLogoView::AppLogoView(QWidget *parent) : QWidget(parent)
{
    setFixedSize(QSize(side, side).grownBy(shadowMargins()));
    setAccessibleName(QStringLiteral("AppLogo"));
    // Drawn at the ratio the view has now; one on a screen of another ratio draws its own.
    const qreal dpr = devicePixelRatioF();
    QPixmap drawn;
    if (!QPixmapCache::find(artworkKey(dpr), &drawn)) {
        try {
            m_drawing = std::async(
                std::launch::async, drawArtwork, logoSource(), size(), frameRect(), dpr);
            m_drawingRatio = dpr;
        } catch (const std::system_error &) {
            // No thread: the first paint draws it.
        }
    }
}

AppLogoView::~AppLogoView() = default;

QRect AppLogoView::frameRect() const
{
    const QMargins margins = shadowMargins();
    return QRect(margins.left(), margins.top(), side, side);
}

QPixmap AppLogoView::artwork(qreal dpr)
{
    QPixmap pixmap;
    if (QPixmapCache::find(artworkKey(dpr), &pixmap)) {
        return pixmap;
    }
    QImage image;
    if (m_drawing.valid()) {
        image = m_drawing.get();
        if (!qFuzzyCompare(m_drawingRatio, dpr)) {
            image = QImage();
        }
    }
    if (image.isNull()) {
        image = drawArtwork(logoSource(), size(), frameRect(), dpr);
    }
    pixmap = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(artworkKey(dpr), pixmap);
    return pixmap;
}

void AppLogoView::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, artwork(devicePixelRatioF()));
}
