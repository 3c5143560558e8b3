#include "CoreDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

std::optional<CoreDocument::Server> CoreDocument::read(const QByteArray &document, QString *problem)
{
    const QJsonDocument json = QJsonDocument::fromJson(document);
    if (!json.isObject()) {
        *problem = QStringLiteral("the document is not a JSON object");
        return std::nullopt;
    }
    const QJsonArray inbounds = json.object().value("inbounds").toArray();
    if (inbounds.size() != 1 || inbounds.at(0).toObject().value("protocol").toString() != "tun") {
        *problem = QStringLiteral("the document must have exactly one tun inbound");
        return std::nullopt;
    }
    const QJsonArray outbounds = json.object().value("outbounds").toArray();
    for (const auto &outbound : outbounds) {
        const QJsonObject object = outbound.toObject();
        if (object.value("protocol").toString() != "vless") {
            continue;
        }
        const QJsonObject server
            = object.value("settings").toObject().value("vnext").toArray().at(0).toObject();
        const QString address = server.value("address").toString();
        const QJsonValue port = server.value("port");
        const QString userId
            = server.value("users").toArray().at(0).toObject().value("id").toString();
        const bool portOk = port.isDouble() && port.toDouble() == double(port.toInt())
            && port.toInt() > 0 && port.toInt() <= 65535;
        if (!address.isEmpty() && portOk && !userId.isEmpty()) {
            return Server { address, quint16(port.toInt()) };
        }
        break;
    }
    *problem = QStringLiteral(
        "the document has no VLESS outbound with an address, a port and a user id");
    return std::nullopt;
}
