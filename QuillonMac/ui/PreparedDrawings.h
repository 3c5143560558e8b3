#pragma once

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>

#include <functional>
#include <utility>

// Drawings a screen will paint, started on another thread before the screen needs them and kept
// in Qt's pixmap cache once taken. A view that knows what it is going to draw starts it early; the
// code that paints it takes it by its key, waiting for it when it is not done yet, or draws it
// there when nobody started it. Every call is made on the main thread; a drawing runs on another
// one and must touch nothing shared (QPainter on a QImage and QSvgRenderer are reentrant).
namespace PreparedDrawings {

using Drawing = std::function<QImage()>;
// A drawing with the key it is kept under.
using Keyed = std::pair<QString, Drawing>;

// Starts the drawings, one after the other on one thread of their own, but those the pixmap cache
// holds or that are under way already. Without a thread to spare nothing starts: `take` draws.
void prepare(QList<Keyed> drawings);

// The drawing under `key`: from the pixmap cache, else the one started (waited for), else `draw`
// here; kept in the pixmap cache.
QPixmap take(const QString &key, const Drawing &draw);
inline QPixmap take(const Keyed &drawing)
{
    return take(drawing.first, drawing.second);
}

} // namespace PreparedDrawings
