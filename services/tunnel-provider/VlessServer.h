#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The VLESS server an Xray document sends its traffic to: the first server of its first VLESS
// outbound, as the tunnel provider and the stand-in core both read it. Each says for itself which
// of the parts it needs.
struct VlessServer {
    QString address; // empty when there is none
    quint16 port = 0; // 0 when missing or not a port number
    QString userId; // the first user's id, empty when there is none

    static VlessServer firstIn(const QJsonObject &document)
    {
        const QJsonArray outbounds = document.value("outbounds").toArray();
        for (const auto &outbound : outbounds) {
            const QJsonObject object = outbound.toObject();
            if (object.value("protocol").toString() != "vless") {
                continue;
            }
            const QJsonObject server
                = object.value("settings").toObject().value("vnext").toArray().at(0).toObject();
            VlessServer found;
            found.address = server.value("address").toString();
            const QJsonValue port = server.value("port");
            if (port.isDouble() && port.toDouble() == double(port.toInt()) && port.toInt() > 0
                && port.toInt() <= 65535) {
                found.port = quint16(port.toInt());
            }
            found.userId = server.value("users").toArray().at(0).toObject().value("id").toString();
            return found;
        }
        return {};
    }
};
