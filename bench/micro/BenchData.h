#pragma once

#include "model/DeviceActivation.h"
#include "model/VpnServer.h"

#include <QList>
#include <QString>

// Inputs shaped like the backend's: every server with all twelve fields filled, names and keys of
// realistic lengths, ids unique.
namespace benchdata {

inline VpnServer server(int index)
{
    VpnServer server;
    server.id = QStringLiteral("srv-%1").arg(index, 5, 10, QLatin1Char('0'));
    server.name = QStringLiteral("Server %1 (Singapore)").arg(index);
    server.address = QStringLiteral("203.0.%1.%2").arg(index / 250 % 256).arg(index % 250 + 1);
    server.port = 443;
    server.domain = QStringLiteral("www.example.com");
    server.publicKey = QStringLiteral("Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw");
    server.shortId = QStringLiteral("6ba85179e30d4fc2");
    server.fingerprint = QStringLiteral("chrome");
    server.flow = QStringLiteral("xtls-rprx-vision");
    server.network = QStringLiteral("tcp");
    server.security = QStringLiteral("reality");
    server.encryption = QStringLiteral("none");
    return server;
}

inline QList<VpnServer> servers(int count)
{
    QList<VpnServer> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        list.append(server(i));
    }
    return list;
}

inline DeviceActivation activation()
{
    return DeviceActivation { QStringLiteral("6a1f3c52-8d4e-4b7a-9f21-3c5e7d9b0a14"),
        QStringLiteral("srv-00000") };
}

} // namespace benchdata
