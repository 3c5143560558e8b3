#include "ui/Icons.h"

#include "ui/PreparedDrawings.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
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

// Draws an SVG source into a transparent image of `size` at `dpr` (its pixel ratio set), with
// "currentColor" standing for `color`. Touches nothing shared: any thread may call it.
QImage renderSource(QByteArray source, const QSize &size, const QColor &color, qreal dpr)
{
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
    canvas.setDevicePixelRatio(dpr);
    return canvas;
}

QString drawingKey(const QString &path, const QSize &size, const QColor &color, qreal dpr)
{
    return QStringLiteral("quillon/svg/%1/%2x%3/%4@%5")
        .arg(path)
        .arg(size.width())
        .arg(size.height())
        .arg(color.rgba())
        .arg(dpr);
}

// The SVG at `path` drawn at `size` in `color`, under the key it is kept by in Qt's pixmap cache
// (its resource, size, colour and pixel ratio). The source is read here; the drawing may run on
// any thread.
PreparedDrawings::Keyed svgDrawing(
    const QString &path, const QSize &size, const QColor &color, qreal dpr)
{
    return { drawingKey(path, size, color, dpr), [source = svgSource(path), size, color, dpr] {
                return renderSource(source, size, color, dpr);
            } };
}

// A drawing kept in the pixmap cache, so that each is drawn once and every caller shares it; one
// prepared on another thread is taken from there.
QPixmap cachedSvg(const QString &path, const QSize &size, const QColor &color, qreal dpr)
{
    return PreparedDrawings::take(svgDrawing(path, size, color, dpr));
}

// The sizes an icon offers, as desktops ask for them (window icons, tray items, menus).
const QList<QSize> &iconSizes()
{
    static const QList<QSize> sizes = [] {
        QList<QSize> list;
        for (const int side : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
            list.append(QSize(side, side));
        }
        return list;
    }();
    return sizes;
}

// An icon that draws its SVG only at the sizes asked for, when they are asked for, each once
// (cachedSvg); an icon that is never shown costs nothing. Other modes than the normal one are
// derived from the normal drawing by the style, as for any icon made of pixmaps.
class SvgIconEngine final : public QIconEngine {
public:
    SvgIconEngine(QString path, QColor color) : m_path(std::move(path)), m_color(color) { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pixmap = scaledPixmap(rect.size(), mode, state, dpr);
        painter->drawPixmap(rect, pixmap);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(
        const QSize &size, QIcon::Mode mode, QIcon::State /*state*/, qreal scale) override
    {
        QPixmap pixmap = cachedSvg(m_path, size, m_color, scale);
        if (mode == QIcon::Normal || mode == QIcon::Active || pixmap.isNull()) {
            return pixmap;
        }
        QStyleOption option(0);
        option.palette = QGuiApplication::palette();
        QStyle *style = QApplication::style();
        return style ? style->generatedIconPixmap(mode, pixmap, &option) : pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        return size;
    }

    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        return iconSizes();
    }

    bool isNull() override { return svgSource(m_path).isEmpty(); }

    QString key() const override { return QStringLiteral("QuillonSvgIconEngine"); }

    QIconEngine *clone() const override { return new SvgIconEngine(m_path, m_color); }

private:
    QString m_path;
    QColor m_color;
};

QIcon iconFrom(const QString &path, const QColor &color)
{
    if (svgSource(path).isEmpty()) {
        return {};
    }
    return QIcon(new SvgIconEngine(path, color));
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
    return cachedSvg(symbolPath(name), size, color, dpr);
}

PreparedDrawings::Keyed symbolDrawing(
    const QString &name, const QSize &size, const QColor &color, qreal dpr)
{
    return svgDrawing(symbolPath(name), size, color, dpr);
}

QIcon symbolIcon(const QString &name, const QColor &color)
{
    return iconFrom(symbolPath(name), color);
}

QPixmap image(const QString &assetName, const QSize &size, qreal dpr, const QColor &tint)
{
    return cachedSvg(imagePath(assetName), size, tint, dpr);
}

QIcon imageIcon(const QString &assetName, const QColor &tint)
{
    return iconFrom(imagePath(assetName), tint);
}

QByteArray imageSource(const QString &assetName)
{
    return svgSource(imagePath(assetName));
}

QImage renderImage(const QByteArray &source, const QSize &size, qreal dpr, const QColor &tint)
{
    return renderSource(source, size, tint, dpr);
}

} // namespace Icons
