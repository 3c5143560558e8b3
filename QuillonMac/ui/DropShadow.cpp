/*
 * Draws a blurred, tinted silhouette of a path in plain memory, with no widget or shared state
 * involved. The shape is filled into an 8-bit alpha mask, box blurs along rows and columns soften
 * it, and the result cuts the fade out of a flat sheet of colour. The area calculation fixes both
 * the image's size and the spot where it is drawn, so a caller placing the image must pass the
 * same shape, radius and offset to both.
 */
#include "ui/DropShadow.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Widths of three box blurs that together approximate a Gaussian of deviation `sigma`.
std::vector<int> boxWidths(double sigma)
{
    constexpr int passes = 3;
    // Widths stay odd so that each box has a centre pixel. For sigma 5 the ideal is about 10.05,
    // so lower is 9 and upper 11; m is 1.5, rounded to 2, which gives 9, 9 and 11.
    const double ideal = std::sqrt(12.0 * sigma * sigma / passes + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) {
        --lower;
    }
    const int upper = lower + 2;
    const double m
        = (12.0 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes)
        / (-4.0 * lower - 4.0);
    const int lowerCount = static_cast<int>(std::lround(m));
    std::vector<int> widths;
    widths.reserve(passes);
    for (int i = 0; i < passes; ++i) {
        widths.push_back(i < lowerCount ? lower : upper);
    }
    return widths;
}

// One running-sum box blur of an 8-bit mask along rows (horizontal) or columns. The pixels are
// reached through the image's memory directly: a scanLine() call per pixel costs more than the
// blur's own arithmetic.
void boxBlur(QImage &mask, int radius, bool horizontal)
{
    if (radius <= 0) {
        return;
    }
    const int width = mask.width();
    const int height = mask.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    uchar *const bits = mask.bits();
    const qsizetype bytesPerLine = mask.bytesPerLine();
    const qsizetype lineStep = horizontal ? bytesPerLine : 1;
    const qsizetype pixelStep = horizontal ? 1 : bytesPerLine;
    // Each line is copied first because the running sum must subtract original values after their
    // pixels have been overwritten. Positions beyond either end count as 0.
    std::vector<int> line(length);
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        uchar *const first = bits + l * lineStep;
        for (int i = 0; i < length; ++i) {
            line[i] = first[i * pixelStep];
        }
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) {
            sum += (i >= 0 && i < length) ? line[i] : 0;
        }
        for (int i = 0; i < length; ++i) {
            first[i * pixelStep] = static_cast<uchar>(sum / window);
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            sum -= (leaving >= 0) ? line[leaving] : 0;
            sum += (entering < length) ? line[entering] : 0;
        }
    }
}

} // namespace

namespace DropShadow {

QRectF area(const QPainterPath &shape, qreal blurRadius, const QPointF &offset)
{
    // The blur spreads about `blurRadius` on each side; leave room for its tail.
    const qreal spread = std::ceil(blurRadius * 1.5) + 1.0;
    return shape.boundingRect().translated(offset).adjusted(-spread, -spread, spread, spread);
}

QImage image(const QPainterPath &shape, const QColor &color, qreal blurRadius,
    const QPointF &offset, qreal dpr)
{
    const QRectF reach = area(shape, blurRadius, offset);
    const QSize pixels(static_cast<int>(std::ceil(reach.width() * dpr)),
        static_cast<int>(std::ceil(reach.height() * dpr)));
    if (pixels.isEmpty()) {
        return {};
    }

    QImage mask(pixels, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The inner scope ends this painter before the blur writes to the mask's memory directly.
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        maskPainter.scale(dpr, dpr);
        // Comes after the scale, so it is in the shape's units: the area's top-left corner lands
        // on pixel (0, 0).
        maskPainter.translate(-reach.topLeft() + offset);
        maskPainter.fillPath(shape, Qt::black);
    }
    // The blur radius is read as the reach of the fade: about two deviations.
    const double sigma = blurRadius * dpr / 2.0;
    if (sigma > 0.0) {
        for (const int width : boxWidths(sigma)) {
            boxBlur(mask, (width - 1) / 2, true);
            boxBlur(mask, (width - 1) / 2, false);
        }
    }

    QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(color);
    {
        QPainter tint(&shadow);
        // DestinationIn multiplies the flat colour by the mask's alpha, so the colour's own
        // opacity is kept.
        tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tint.drawImage(0, 0, mask);
    }
    // Set last: with the ratio set earlier, the tint painter would work in logical units and
    // enlarge the mask, whose own ratio is 1.
    shadow.setDevicePixelRatio(dpr);
    return shadow;
}

void paint(QPainter &painter, const QPainterPath &shape, const QColor &color, qreal blurRadius,
    const QPointF &offset)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The blur is computed anew on each call; nothing is kept here.
    const QImage shadow = image(shape, color, blurRadius, offset, dpr);
    if (!shadow.isNull()) {
        painter.drawImage(area(shape, blurRadius, offset).topLeft(), shadow);
    }
}

} // namespace DropShadow
