#pragma once

#include "model/DeviceActivation.h"
#include "model/VpnServer.h"
#include "tunnel/VpnConnectionStatus.h"

#include <QObject>

// The connection controller: one for the whole run. Finds the saved VPN profile, starts and stops
// the tunnel and publishes its status. Callers start when the status is `disconnected` and stop
// otherwise.
//
// The public face below is what the screens and the menu-bar item rely on; the tunnel subsystem
// owns the rest.
class DashboardViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(VpnConnectionStatus vpnStatus READ vpnStatus NOTIFY vpnStatusChanged)

public:
    VpnConnectionStatus vpnStatus() const { return m_vpnStatus; }

    // Each returns at once; the work runs on the main thread.
    void prepare();
    void startConnection(const VpnServer &server, const DeviceActivation &activation);
    void stopConnection();

signals:
    void vpnStatusChanged(VpnConnectionStatus status);

private:
    VpnConnectionStatus m_vpnStatus = VpnConnectionStatus::disconnected;
};
