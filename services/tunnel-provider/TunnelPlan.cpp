#include "TunnelPlan.h"

#include "VlessServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// "address/prefix" (or a bare address, taken as a host) in the form the helper reads, or an
// empty string when it is none.
QString deviceAddress(const QString &text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QHostAddress address(slash < 0 ? text : text.left(slash));
    if (address.isNull() || !address.scopeId().isEmpty()) {
        return {};
    }
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    const int longest = v4 ? 32 : 128;
    int prefix = longest;
    if (slash >= 0) {
        bool ok = false;
        prefix = text.mid(slash + 1).toInt(&ok);
        if (!ok || prefix < 1 || prefix > longest || text.mid(slash + 1).startsWith('+')) {
            return {};
        }
    }
    return address.toString() + QLatin1Char('/') + QString::number(prefix);
}

} // namespace

std::optional<TunnelPlan> TunnelPlan::read(const QByteArray &document, QString *problem)
{
    const QJsonDocument json = QJsonDocument::fromJson(document);
    if (!json.isObject()) {
        *problem = QStringLiteral("the Xray document is missing or not a JSON object");
        return std::nullopt;
    }
    const QJsonArray inbounds = json.object().value("inbounds").toArray();
    if (inbounds.size() != 1 || inbounds.at(0).toObject().value("protocol").toString() != "tun") {
        *problem = QStringLiteral("the Xray document must have exactly one tun inbound");
        return std::nullopt;
    }
    TunnelPlan plan;
    const QJsonObject tun = inbounds.at(0).toObject().value("settings").toObject();
    if (tun.contains("mtu")) {
        const QJsonValue mtu = tun.value("mtu");
        if (!mtu.isDouble() || mtu.toDouble() != double(mtu.toInt())
            || mtu.toInt() < int(minimumMtu) || mtu.toInt() > int(maximumMtu)) {
            *problem = QStringLiteral("the tun inbound's MTU must be a whole number from %1 to %2")
                           .arg(minimumMtu)
                           .arg(maximumMtu);
            return std::nullopt;
        }
        plan.mtu = uint(mtu.toInt());
    }
    const QJsonArray gateways = tun.value("gateway").toArray();
    for (const auto &gateway : gateways) {
        const QString address = deviceAddress(gateway.toString());
        if (address.isEmpty()) {
            *problem = QStringLiteral("the tun inbound has a gateway that is no address");
            return std::nullopt;
        }
        if (!plan.addresses.contains(address)) {
            plan.addresses.append(address);
        }
    }
    if (plan.addresses.isEmpty() || plan.addresses.size() > maximumAddresses) {
        *problem = QStringLiteral("the tun inbound needs 1 to %1 gateway addresses")
                       .arg(maximumAddresses);
        return std::nullopt;
    }
    const QJsonArray dnsServers = tun.value("dns").toArray();
    for (const auto &server : dnsServers) {
        const QHostAddress address(server.toString());
        if (address.isNull()) {
            *problem = QStringLiteral("the tun inbound has a DNS server that is no address");
            return std::nullopt;
        }
        if (!plan.dnsServers.contains(address.toString())) {
            plan.dnsServers.append(address.toString());
        }
    }
    if (plan.dnsServers.size() > maximumDnsServers) {
        *problem
            = QStringLiteral("the tun inbound has more than %1 DNS servers").arg(maximumDnsServers);
        return std::nullopt;
    }

    const VlessServer server = VlessServer::firstIn(json.object());
    plan.serverHost = server.address;
    plan.serverPort = server.port;
    if (plan.serverHost.isEmpty() || plan.serverPort == 0) {
        *problem = QStringLiteral("the Xray document has no VLESS outbound with an address and "
                                  "a port");
        return std::nullopt;
    }
    return plan;
}

namespace {

// The document with the settings of the first entry of `list` ("inbounds" or "outbounds") whose
// protocol is `protocol` passed through `edit`; the document as it came, byte for byte, when there
// is no such entry or `edit` changes nothing (returns false).
template <typename Edit>
QByteArray withEditedSettings(
    const QByteArray &document, const QString &list, const QString &protocol, Edit edit)
{
    QJsonObject root = QJsonDocument::fromJson(document).object();
    QJsonArray entries = root.value(list).toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QJsonObject entry = entries.at(i).toObject();
        if (entry.value("protocol").toString() != protocol) {
            continue;
        }
        QJsonObject settings = entry.value("settings").toObject();
        if (!edit(settings)) {
            break;
        }
        entry.insert("settings", settings);
        entries.replace(i, entry);
        root.insert(list, entries);
        return QJsonDocument(root).toJson(QJsonDocument::Compact);
    }
    return document;
}

} // namespace

QByteArray TunnelPlan::withServerAddress(const QByteArray &document, const QHostAddress &address)
{
    return withEditedSettings(document, "outbounds", "vless", [&](QJsonObject &settings) {
        QJsonArray vnext = settings.value("vnext").toArray();
        QJsonObject server = vnext.at(0).toObject();
        if (!QHostAddress(server.value("address").toString()).isNull()) {
            return false; // already a literal address
        }
        server.insert("address", address.toString());
        vnext.replace(0, server);
        settings.insert("vnext", vnext);
        return true;
    });
}

QByteArray TunnelPlan::withDeviceName(const QByteArray &document, const QString &deviceName)
{
    return withEditedSettings(document, "inbounds", "tun", [&](QJsonObject &settings) {
        if (settings.value("name").toString() == deviceName) {
            return false;
        }
        settings.insert("name", deviceName);
        return true;
    });
}

QStringList TunnelPlan::serverAddresses(const QList<QHostAddress> &resolved)
{
    QStringList addresses;
    for (const QHostAddress &address : resolved) {
        QHostAddress plain = address;
        plain.setScopeId({});
        const QString text = plain.toString();
        if (!address.isNull() && !addresses.contains(text)) {
            addresses.append(text);
        }
        if (addresses.size() == maximumServerAddresses) {
            break;
        }
    }
    return addresses;
}
