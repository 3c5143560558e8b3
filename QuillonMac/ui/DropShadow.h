#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

// A soft shadow under a shape: the shape filled with `color`, moved by `offset` and blurred so
// that it fades out over about `blurRadius` pixels. Drawn before the shape itself.
namespace DropShadow {

void paint(QPainter &painter, const QPainterPath &shape, const QColor &color, qreal blurRadius,
    const QPointF &offset);

// The same shadow as an image at `dpr` (its pixel ratio set), for drawing at `area`'s top-left
// corner; any thread may draw it. `area` is where the shadow reaches, in the shape's coordinates.
QImage image(const QPainterPath &shape, const QColor &color, qreal blurRadius,
    const QPointF &offset, qreal dpr);
QRectF area(const QPainterPath &shape, qreal blurRadius, const QPointF &offset);

} // namespace DropShadow
