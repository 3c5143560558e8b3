#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the stand-in core takes from an Xray document: the VLESS server it keeps a connection to.
// The document must have exactly one tun inbound and a VLESS outbound with an address, a port
// and a user id, as the core would need to carry anything.
namespace CoreDocument {

struct Server {
    QString address;
    quint16 port = 0;
};

// The server, or nothing with the problem (which never quotes the document) in `problem`.
std::optional<Server> read(const QByteArray &document, QString *problem);

// The device name the tun inbound asks for (its settings' "name"), empty when it names none.
QString tunName(const QByteArray &document);

} // namespace CoreDocument
