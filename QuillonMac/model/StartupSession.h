#pragma once

#include "model/DeviceActivation.h"
#include "model/VpnServer.h"

#include <QList>

// Everything the main screen needs once startup is done. Never stored as a whole.
struct StartupSession {
    DeviceActivation activation;
    QList<VpnServer> servers;
    VpnServer selectedServer;

    friend bool operator==(const StartupSession &, const StartupSession &) = default;
};
