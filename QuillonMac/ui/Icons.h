#pragma once

#include "ui/PreparedDrawings.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

// The program's own drawings of the platform symbols ("power", "shield", "shield.fill",
// "shield.slash", "chevron.right", "line.3.horizontal", "circle", "largecircle.fill.circle") and of
// the image assets ("AppLogo", "MacMenuBarLogo", "AppIcon"), kept as SVG resources.
//
// Symbols are single-colour glyphs drawn in the colour asked for (its opacity included). Image
// assets keep their own colours; the monochrome "MacMenuBarLogo" takes `tint`.
namespace Icons {

bool hasSymbol(const QString &name);
bool hasImage(const QString &assetName);

// A null pixmap for an unknown name.
QPixmap symbol(const QString &name, const QSize &size, const QColor &color, qreal dpr = 1.0);
QIcon symbolIcon(const QString &name, const QColor &color);
// The drawing `symbol` hands out for the same arguments, for PreparedDrawings::prepare to start
// before a view paints it.
PreparedDrawings::Keyed symbolDrawing(
    const QString &name, const QSize &size, const QColor &color, qreal dpr = 1.0);

QPixmap image(const QString &assetName, const QSize &size, qreal dpr = 1.0,
    const QColor &tint = QColor(Qt::black));
QIcon imageIcon(const QString &assetName, const QColor &tint = QColor(Qt::black));

// An image asset for another thread to draw: `imageSource` reads its SVG (on the main thread,
// empty for an unknown name) and `renderImage` draws such a source on any thread, into an image
// of `size` at `dpr` as `image` would.
QByteArray imageSource(const QString &assetName);
QImage renderImage(const QByteArray &source, const QSize &size, qreal dpr = 1.0,
    const QColor &tint = QColor(Qt::black));

} // namespace Icons
