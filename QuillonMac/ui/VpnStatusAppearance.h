#pragma once

#include "tunnel/VpnConnectionStatus.h"

#include <QColor>
#include <QString>

// How the dashboard shows each connection status: the status line's text and colour, the
// switch's colour and whether the switch is on.
namespace VpnStatusAppearance {

// Also the switch's accessible value.
QString statusText(VpnConnectionStatus status);
QColor statusTextColor(VpnConnectionStatus status);
QColor switchColor(VpnConnectionStatus status);
bool isOn(VpnConnectionStatus status);

} // namespace VpnStatusAppearance
