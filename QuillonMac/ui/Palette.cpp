#include "ui/Palette.h"

namespace Palette {

QColor brivaneNavy()
{
    return QColor::fromRgbF(0.082F, 0.11F, 0.337F);
}

QColor cardBackground()
{
    return QColor::fromRgbF(0.95F, 0.96F, 1.0F);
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
    return QColor::fromRgbF(0.52F, 0.95F, 0.68F);
}

QColor switchIdle()
{
    return QColor::fromRgbF(0.75F, 0.78F, 0.84F);
}

QColor switchBusy()
{
    return QColor::fromRgbF(0.64F, 0.71F, 0.83F);
}

QColor switchConnected()
{
    return QColor::fromRgbF(0.10F, 0.64F, 0.32F);
}

QColor socialBadge()
{
    return QColor::fromRgbF(0.09F, 0.47F, 0.95F);
}

} // namespace Palette
