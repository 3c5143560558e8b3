#pragma once

#include "model/VpnServer.h"

#include <QList>

// The server-list request's answer; only ever read.
struct VpnServersResponse {
    QList<VpnServer> servers;

    friend bool operator==(const VpnServersResponse &, const VpnServersResponse &) = default;
};
