#include "ui/VpnStatusAppearance.h"

#include "ui/Palette.h"

namespace VpnStatusAppearance {

QString statusText(VpnConnectionStatus status)
{
    switch (status) {
    case VpnConnectionStatus::disconnected:
        return QStringLiteral("Disconnected");
    case VpnConnectionStatus::connecting:
        return QStringLiteral("Connecting");
    case VpnConnectionStatus::connected:
        return QStringLiteral("Connected");
    case VpnConnectionStatus::reconnecting:
        return QStringLiteral("Reconnecting");
    }
    return QStringLiteral("Disconnected");
}

QColor statusTextColor(VpnConnectionStatus status)
{
    if (status == VpnConnectionStatus::connected) {
        return Palette::connectedStatusText();
    }
    return Palette::withOpacity(Palette::white(), 0.84);
}

QColor switchColor(VpnConnectionStatus status)
{
    switch (status) {
    case VpnConnectionStatus::disconnected:
        return Palette::switchIdle();
    case VpnConnectionStatus::connecting:
    case VpnConnectionStatus::reconnecting:
        return Palette::switchBusy();
    case VpnConnectionStatus::connected:
        return Palette::switchConnected();
    }
    return Palette::switchIdle();
}

bool isOn(VpnConnectionStatus status)
{
    return status != VpnConnectionStatus::disconnected;
}

} // namespace VpnStatusAppearance
