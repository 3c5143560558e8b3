#pragma once

#include <QMetaType>
#include <QString>
#include <QStringView>

#include <optional>

// The connection state that the dashboard and the menu-bar item show.
enum class VpnConnectionStatus { disconnected, connecting, connected, reconnecting };

Q_DECLARE_METATYPE(VpnConnectionStatus)

// The status's raw value: its case's name.
inline QString rawValue(VpnConnectionStatus status)
{
    switch (status) {
    case VpnConnectionStatus::disconnected:
        return QStringLiteral("disconnected");
    case VpnConnectionStatus::connecting:
        return QStringLiteral("connecting");
    case VpnConnectionStatus::connected:
        return QStringLiteral("connected");
    case VpnConnectionStatus::reconnecting:
        return QStringLiteral("reconnecting");
    }
    return {};
}

// The status a raw value names, exactly as rawValue writes it; nothing for any other text.
inline std::optional<VpnConnectionStatus> vpnConnectionStatus(QStringView raw)
{
    for (const VpnConnectionStatus status :
        { VpnConnectionStatus::disconnected, VpnConnectionStatus::connecting,
            VpnConnectionStatus::connected, VpnConnectionStatus::reconnecting }) {
        if (raw == rawValue(status)) {
            return status;
        }
    }
    return std::nullopt;
}
