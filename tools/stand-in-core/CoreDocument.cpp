#include "CoreDocument.h"

#include "VlessServer.h"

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
    const VlessServer server = VlessServer::firstIn(json.object());
    if (!server.address.isEmpty() && server.port != 0 && !server.userId.isEmpty()) {
        return Server { server.address, server.port };
    }
    *problem = QStringLiteral(
        "the document has no VLESS outbound with an address, a port and a user id");
    return std::nullopt;
}

QString CoreDocument::tunName(const QByteArray &document)
{
    const QJsonArray inbounds
        = QJsonDocument::fromJson(document).object().value("inbounds").toArray();
    return inbounds.at(0).toObject().value("settings").toObject().value("name").toString();
}
