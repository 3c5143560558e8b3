#pragma once

#include <QMetaType>

// The connection state that the dashboard and the menu-bar item show.
enum class VpnConnectionStatus { disconnected, connecting, connected, reconnecting };

Q_DECLARE_METATYPE(VpnConnectionStatus)
