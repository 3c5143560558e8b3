#include "ui/Palette.h"

namespace Palette {

QColor brivaneNavy()
{
    return QColor::fromRgbF(0.082f, 0.11f, 0.337f);
}

QColor cardBackground()
{
    return QColor::fromRgbF(0.95f, 0.96f, 1.0f);
}

QColor white()
{
    return QColor(Qt::white);
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QColor connectedStatusText()
{
    return QColor::fromRgbF(0.52f, 0.95f, 0.68f);
}

QColor switchIdle()
{
    return QColor::fromRgbF(0.75f, 0.78f, 0.84f);
}

QColor switchBusy()
{
    return QColor::fromRgbF(0.64f, 0.71f, 0.83f);
}

QColor switchConnected()
{
    return QColor::fromRgbF(0.10f, 0.64f, 0.32f);
}

QColor socialBadge()
{
    return QColor::fromRgbF(0.09f, 0.47f, 0.95f);
}

} // namespace Palette
