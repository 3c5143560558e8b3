#pragma once

#include "model/VpnServer.h"

#include <QString>

namespace test {

// A complete server of the backend's kind (a REALITY VLESS server on port 443), named as the test
// needs, at `address` or else at a documentation address.
inline VpnServer server(const QString &id, const QString &name, const QString &address = {})
{
    VpnServer s;
    s.id = id;
    s.name = name;
    s.address
        = address.isEmpty() ? QStringLiteral("203.0.113.") + QString::number(id.size()) : address;
    s.port = 443;
    s.domain = QStringLiteral("www.example.com");
    s.publicKey = QStringLiteral("pk-") + id;
    s.shortId = QStringLiteral("0123abcd");
    s.fingerprint = QStringLiteral("chrome");
    s.flow = QStringLiteral("xtls-rprx-vision");
    s.network = QStringLiteral("tcp");
    s.security = QStringLiteral("reality");
    s.encryption = QStringLiteral("none");
    return s;
}

} // namespace test
