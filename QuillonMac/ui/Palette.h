#pragma once

#include <QColor>

// The colours of the window and the screens (sRGB, opaque unless an opacity is applied).
namespace Palette {

// Background of every full screen and of the window, text on cards, fill of primary buttons.
QColor brivaneNavy();
// Behind cards and lists.
QColor cardBackground();
// Text and symbols drawn on brivaneNavy.
QColor white();

// `color` with its opacity replaced by `opacity` (0 to 1).
QColor withOpacity(QColor color, qreal opacity);

// Dashboard: the status line and the track of the on/off switch.
QColor connectedStatusText();
QColor switchIdle();
QColor switchBusy();
QColor switchConnected();

// Settings: the badge behind the social page button's letter.
QColor socialBadge();

} // namespace Palette
