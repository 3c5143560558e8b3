#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>

class QPainter;

// A soft shadow under a shape: the shape filled with `color`, moved by `offset` and blurred so
// that it fades out over about `blurRadius` pixels. Drawn before the shape itself.
namespace DropShadow {

void paint(QPainter &painter, const QPainterPath &shape, const QColor &color, qreal blurRadius,
    const QPointF &offset);

} // namespace DropShadow
