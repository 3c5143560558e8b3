#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// The device's VPN identity as the backend issues it.
struct DeviceActivation {
    QString vpnUserId;
    std::optional<QString> serverId;

    // Builds the record from the device request's answer map: nothing when "vpnUserId" is
    // missing, not text or empty; "serverId" is kept only when it is text (empty text included).
    static std::optional<DeviceActivation> response(const QVariantMap &answer);

    friend bool operator==(const DeviceActivation &, const DeviceActivation &) = default;
};
