#include "model/SessionCoding.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using nlohmann::json;

namespace {

const char *const kTextKeys[] = { "id", "name", "address", "domain", "publicKey", "shortId",
    "fingerprint", "flow", "network", "security", "encryption" };

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString &text)
{
    return text.toStdString();
}

QByteArray dump(const json &value)
{
    // Replace rather than throw: writing the records never fails.
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<json> parse(const QByteArray &bytes, QString *error)
{
    json value = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) {
        *error = QStringLiteral("The data is not valid JSON.");
        return std::nullopt;
    }
    return value;
}

// A whole number within the signed 64-bit range, whatever JSON number form it was written in.
std::optional<qint64> wholeNumber(const json &value)
{
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return static_cast<qint64>(n);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is exactly representable; every double below it in magnitude converts safely.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(d) || std::trunc(d) != d || d >= limit || d < -limit) {
            return std::nullopt;
        }
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

json serverToJson(const VpnServer &s)
{
    return json { { "id", toUtf8(s.id) }, { "name", toUtf8(s.name) },
        { "address", toUtf8(s.address) }, { "port", s.port }, { "domain", toUtf8(s.domain) },
        { "publicKey", toUtf8(s.publicKey) }, { "shortId", toUtf8(s.shortId) },
        { "fingerprint", toUtf8(s.fingerprint) }, { "flow", toUtf8(s.flow) },
        { "network", toUtf8(s.network) }, { "security", toUtf8(s.security) },
        { "encryption", toUtf8(s.encryption) } };
}

Result<VpnServer, CodingError> serverFromJson(const json &value)
{
    if (!value.is_object()) {
        return CodingError { QStringLiteral("A server is not a JSON object.") };
    }
    QString texts[std::size(kTextKeys)];
    for (std::size_t i = 0; i < std::size(kTextKeys); ++i) {
        const auto it = value.find(kTextKeys[i]);
        if (it == value.end() || !it->is_string()) {
            return CodingError { QStringLiteral("A server's \"%1\" is missing or not text.")
                                     .arg(QLatin1String(kTextKeys[i])) };
        }
        texts[i] = fromUtf8(it->get_ref<const std::string &>());
    }
    const auto port = value.find("port");
    if (port == value.end()) {
        return CodingError { QStringLiteral("A server's \"port\" is missing.") };
    }
    const std::optional<qint64> portNumber = wholeNumber(*port);
    if (!portNumber) {
        return CodingError { QStringLiteral("A server's \"port\" is not a whole number.") };
    }
    VpnServer server;
    server.id = texts[0];
    server.name = texts[1];
    server.address = texts[2];
    server.port = *portNumber;
    server.domain = texts[3];
    server.publicKey = texts[4];
    server.shortId = texts[5];
    server.fingerprint = texts[6];
    server.flow = texts[7];
    server.network = texts[8];
    server.security = texts[9];
    server.encryption = texts[10];
    return server;
}

Result<QList<VpnServer>, CodingError> serversFromJson(const json &value)
{
    if (!value.is_array()) {
        return CodingError { QStringLiteral("The server list is not a JSON array.") };
    }
    QList<VpnServer> servers;
    servers.reserve(static_cast<qsizetype>(value.size()));
    for (const json &element : value) {
        auto server = serverFromJson(element);
        if (!server) {
            return server.error();
        }
        servers.append(std::move(server).value());
    }
    return servers;
}

} // namespace

namespace SessionCoding {

QByteArray encodeServer(const VpnServer &server)
{
    return dump(serverToJson(server));
}

Result<VpnServer, CodingError> decodeServer(const QByteArray &bytes)
{
    QString error;
    const auto value = parse(bytes, &error);
    if (!value) {
        return CodingError { error };
    }
    return serverFromJson(*value);
}

QByteArray encodeServers(const QList<VpnServer> &servers)
{
    json list = json::array();
    for (const VpnServer &server : servers) {
        list.push_back(serverToJson(server));
    }
    return dump(list);
}

Result<QList<VpnServer>, CodingError> decodeServers(const QByteArray &bytes)
{
    QString error;
    const auto value = parse(bytes, &error);
    if (!value) {
        return CodingError { error };
    }
    return serversFromJson(*value);
}

Result<VpnServersResponse, CodingError> decodeServersResponse(const QByteArray &bytes)
{
    QString error;
    const auto value = parse(bytes, &error);
    if (!value) {
        return CodingError { error };
    }
    if (!value->is_object()) {
        return CodingError { QStringLiteral("The server list answer is not a JSON object.") };
    }
    const auto servers = value->find("servers");
    if (servers == value->end()) {
        return CodingError { QStringLiteral("The server list answer has no \"servers\".") };
    }
    auto list = serversFromJson(*servers);
    if (!list) {
        return list.error();
    }
    return VpnServersResponse { std::move(list).value() };
}

QByteArray encodeActivation(const DeviceActivation &activation)
{
    json object { { "vpnUserId", toUtf8(activation.vpnUserId) } };
    if (activation.serverId) {
        object["serverId"] = toUtf8(*activation.serverId);
    }
    return dump(object);
}

Result<DeviceActivation, CodingError> decodeActivation(const QByteArray &bytes)
{
    QString error;
    const auto value = parse(bytes, &error);
    if (!value) {
        return CodingError { error };
    }
    if (!value->is_object()) {
        return CodingError { QStringLiteral("The activation is not a JSON object.") };
    }
    const auto userId = value->find("vpnUserId");
    if (userId == value->end() || !userId->is_string()) {
        return CodingError { QStringLiteral(
            "The activation's \"vpnUserId\" is missing or not text.") };
    }
    DeviceActivation activation { fromUtf8(userId->get_ref<const std::string &>()), std::nullopt };
    const auto serverId = value->find("serverId");
    if (serverId != value->end() && !serverId->is_null()) {
        if (!serverId->is_string()) {
            return CodingError { QStringLiteral("The activation's \"serverId\" is not text.") };
        }
        activation.serverId = fromUtf8(serverId->get_ref<const std::string &>());
    }
    return activation;
}

} // namespace SessionCoding
