#include "ui/Icons.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

// The resources live in a static library: register them before the first lookup.
static void ensureUiResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(quillon_ui);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

QString symbolPath(const QString &name)
{
    return QStringLiteral(":/quillon/symbols/%1.svg").arg(name);
}

QString imagePath(const QString &assetName)
{
    return QStringLiteral(":/quillon/images/%1.svg").arg(assetName);
}

// The drawing's text, read once. Empty for a missing resource.
QByteArray svgSource(const QString &path)
{
    ensureUiResources();
    static QHash<QString, QByteArray> cache;
    const auto found = cache.constFind(path);
    if (found != cache.constEnd()) {
        return *found;
    }
    QFile file(path);
    QByteArray source;
    if (file.open(QIODevice::ReadOnly)) {
        source = file.readAll();
    }
    cache.insert(path, source);
    return source;
}

// Draws the SVG at `path` into a transparent pixmap, with "currentColor" standing for `color`.
QPixmap renderSvg(const QString &path, const QSize &size, const QColor &color, qreal dpr)
{
    QByteArray source = svgSource(path);
    if (source.isEmpty() || size.isEmpty()) {
        return {};
    }
    source.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) {
        return {};
    }
    QImage canvas(size * dpr, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(color.alphaF());
        // Keep the drawing's proportions, centred in the requested box.
        const QSizeF natural = renderer.viewBoxF().size();
        QSizeF fitted = natural.scaled(QSizeF(canvas.size()), Qt::KeepAspectRatio);
        const QPointF origin(
            (canvas.width() - fitted.width()) / 2.0, (canvas.height() - fitted.height()) / 2.0);
        renderer.render(&painter, QRectF(origin, fitted));
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(canvas));
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

QIcon iconFrom(const QString &path, const QColor &color)
{
    QIcon icon;
    for (const int side : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        const QPixmap pixmap = renderSvg(path, QSize(side, side), color, 1.0);
        if (!pixmap.isNull()) {
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

} // namespace

namespace Icons {

bool hasSymbol(const QString &name)
{
    return !svgSource(symbolPath(name)).isEmpty();
}

bool hasImage(const QString &assetName)
{
    return !svgSource(imagePath(assetName)).isEmpty();
}

QPixmap symbol(const QString &name, const QSize &size, const QColor &color, qreal dpr)
{
    // Symbols come back at the same few sizes and colours (a mark on every row of a long list):
    // each drawing is kept in Qt's pixmap cache instead of rendering the SVG again.
    const QString key = QStringLiteral("quillon/symbol/%1/%2x%3/%4@%5")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.rgba())
                            .arg(dpr);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = renderSvg(symbolPath(name), size, color, dpr);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

QIcon symbolIcon(const QString &name, const QColor &color)
{
    return iconFrom(symbolPath(name), color);
}

QPixmap image(const QString &assetName, const QSize &size, qreal dpr, const QColor &tint)
{
    return renderSvg(imagePath(assetName), size, tint, dpr);
}

QIcon imageIcon(const QString &assetName, const QColor &tint)
{
    return iconFrom(imagePath(assetName), tint);
}

} // namespace Icons
