/*
 * Converts server and activation records to JSON and back. Each decoder parses the bytes with a
 * simdjson parser of its own, checks the shape of the document and copies the texts out into Qt
 * strings. The first mismatch ends the decoding and comes back as a CodingError, so a partly read
 * record or list is not returned. The encoders build an ordered nlohmann tree and write it through
 * one shared function. A bare server list and the list inside a backend answer go through the same
 * array reader, so both hold a server to the same rules.
 */
#include "model/SessionCoding.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cmath>
#include <limits>
#include <string_view>

// Written objects keep their members in the records' declaration order.
using json = nlohmann::ordered_json;

namespace {

// String views, so that comparing a member's key with them never measures a C string.
constexpr std::string_view kTextKeys[] = { "id", "name", "address", "domain", "publicKey",
    "shortId", "fingerprint", "flow", "network", "security", "encryption" };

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

// Reading uses simdjson: a server list of thousands of entries decodes in a few milliseconds, where
// building a general JSON tree first costs several times more. Writing stays with nlohmann/json.
std::optional<simdjson::dom::element> parse(
    simdjson::dom::parser &parser, const QByteArray &bytes, QString *error)
{
    // An element only refers to memory inside the parser, so the caller's parser must outlive
    // every element taken from it and must not parse anything else meanwhile.
    simdjson::dom::element value;
    // The parser copies the bytes into its own padded buffer before reading them.
    if (parser.parse(bytes.constData(), static_cast<std::size_t>(bytes.size()), true).get(value)
        != simdjson::SUCCESS) {
        *error = QStringLiteral("The data is not valid JSON.");
        // The error text is written only on this path, which empty input takes too.
        return std::nullopt;
    }
    return value;
}

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The member of an object under a key; when a key is written twice, the last one counts.
std::optional<simdjson::dom::element> member(simdjson::dom::object object, std::string_view key)
{
    std::optional<simdjson::dom::element> found;
    // The loop runs on after a match so that a later duplicate replaces it:
    // {"servers":1,"servers":[]} gives the empty array.
    for (const simdjson::dom::key_value_pair field : object) {
        if (field.key == key) {
            found = field.value;
        }
    }
    return found;
}

// A whole number within the signed 64-bit range, whatever JSON number form it was written in.
std::optional<qint64> wholeNumber(simdjson::dom::element value)
{
    switch (value.type()) {
    case simdjson::dom::element_type::INT64:
        return value.get_int64().value_unsafe();
    // simdjson reports integers that fit the signed range as INT64, so this case sees larger ones,
    // such as 9223372036854775808, and refuses them.
    case simdjson::dom::element_type::UINT64: {
        const std::uint64_t n = value.get_uint64().value_unsafe();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return static_cast<qint64>(n);
    }
    case simdjson::dom::element_type::DOUBLE: {
        const double d = value.get_double().value_unsafe();
        // 2^63 is exactly representable; every double below it in magnitude converts safely.
        constexpr double limit = 9223372036854775808.0;
        // 443.0 and 4.43e2 both give 443, while 443.5 has a fraction and is refused. The upper
        // test is >= because 2^63 itself does not fit; -2^63 does, so the lower test lets it
        // through. The tests must come before the cast, since converting a double outside the
        // range is undefined behaviour.
        if (!std::isfinite(d) || std::trunc(d) != d || d >= limit || d < -limit) {
            return std::nullopt;
        }
        return static_cast<qint64>(d);
    }
    // A number written as text, such as "443", ends here and is not converted.
    default:
        return std::nullopt;
    }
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

// Collects the members first and checks them afterwards, so their order in the JSON does not
// matter. With several bad members, the error names the first in kTextKeys order, and "port" comes
// last. The port is held only to the 64-bit range: 0 and 70000 are both accepted.
Result<VpnServer, CodingError> serverFromJson(simdjson::dom::element value)
{
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return CodingError { QStringLiteral("A server is not a JSON object.") };
    }
    // One pass over the members; a key written twice counts with its last value.
    std::optional<simdjson::dom::element> texts[std::size(kTextKeys)];
    std::optional<simdjson::dom::element> port;
    for (const simdjson::dom::key_value_pair field : object) {
        // The port is a number, so it has no slot among the texts.
        if (field.key == "port") {
            port = field.value;
            continue;
        }
        for (std::size_t i = 0; i < std::size(kTextKeys); ++i) {
            if (field.key == kTextKeys[i]) {
                texts[i] = field.value;
                break;
            }
        }
    }
    QString read[std::size(kTextKeys)];
    for (std::size_t i = 0; i < std::size(kTextKeys); ++i) {
        std::string_view text;
        // The empty slot is tested first because it must not be dereferenced. A null or a number
        // fails get_string(), while an empty text passes.
        if (!texts[i] || texts[i]->get_string().get(text) != simdjson::SUCCESS) {
            return CodingError { QStringLiteral("A server's \"%1\" is missing or not text.")
                                     .arg(QLatin1String(kTextKeys[i].data(),
                                         static_cast<qsizetype>(kTextKeys[i].size()))) };
        }
        read[i] = fromUtf8(text);
    }
    if (!port) {
        return CodingError { QStringLiteral("A server's \"port\" is missing.") };
    }
    const std::optional<qint64> portNumber = wholeNumber(*port);
    if (!portNumber) {
        return CodingError { QStringLiteral("A server's \"port\" is not a whole number.") };
    }
    VpnServer server;
    // These indexes follow the order of kTextKeys, which has no "port": index 3 is therefore the
    // domain. Adding, removing or moving a key there means renumbering here, and a slip would
    // compile and swap fields silently.
    server.id = std::move(read[0]);
    server.name = std::move(read[1]);
    server.address = std::move(read[2]);
    server.port = *portNumber;
    server.domain = std::move(read[3]);
    server.publicKey = std::move(read[4]);
    server.shortId = std::move(read[5]);
    server.fingerprint = std::move(read[6]);
    server.flow = std::move(read[7]);
    server.network = std::move(read[8]);
    server.security = std::move(read[9]);
    server.encryption = std::move(read[10]);
    return server;
}

Result<QList<VpnServer>, CodingError> serversFromJson(simdjson::dom::element value)
{
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
        return CodingError { QStringLiteral("The server list is not a JSON array.") };
    }
    QList<VpnServer> servers;
    servers.reserve(static_cast<qsizetype>(array.size()));
    for (const simdjson::dom::element element : array) {
        auto server = serverFromJson(element);
        // One unreadable server rejects the whole list, whereas an empty array gives an empty
        // list.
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
    // The parser lives until the function returns, by which time the texts have been copied into
    // the record.
    simdjson::dom::parser parser;
    QString error;
    const auto value = parse(parser, bytes, &error);
    if (!value) {
        return CodingError { error };
    }
    return serverFromJson(*value);
}

QByteArray encodeServers(const QList<VpnServer> &servers)
{
    // Starting from an explicit array makes an empty list write as [] and not as null.
    json list = json::array();
    for (const VpnServer &server : servers) {
        list.push_back(serverToJson(server));
    }
    return dump(list);
}

Result<QList<VpnServer>, CodingError> decodeServers(const QByteArray &bytes)
{
    simdjson::dom::parser parser;
    QString error;
    const auto value = parse(parser, bytes, &error);
    if (!value) {
        return CodingError { error };
    }
    return serversFromJson(*value);
}

Result<VpnServersResponse, CodingError> decodeServersResponse(const QByteArray &bytes)
{
    simdjson::dom::parser parser;
    QString error;
    const auto value = parse(parser, bytes, &error);
    if (!value) {
        return CodingError { error };
    }
    simdjson::dom::object object;
    if (value->get_object().get(object) != simdjson::SUCCESS) {
        return CodingError { QStringLiteral("The server list answer is not a JSON object.") };
    }
    // A "servers" of null counts as present and is refused later, as not being an array.
    const auto servers = member(object, "servers");
    if (!servers) {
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
    // A missing server id leaves the key out, while an empty one is written as "", so decoding can
    // tell them apart.
    if (activation.serverId) {
        object["serverId"] = toUtf8(*activation.serverId);
    }
    return dump(object);
}

Result<DeviceActivation, CodingError> decodeActivation(const QByteArray &bytes)
{
    simdjson::dom::parser parser;
    QString error;
    const auto value = parse(parser, bytes, &error);
    if (!value) {
        return CodingError { error };
    }
    simdjson::dom::object object;
    if (value->get_object().get(object) != simdjson::SUCCESS) {
        return CodingError { QStringLiteral("The activation is not a JSON object.") };
    }
    std::string_view userId;
    const auto userIdValue = member(object, "vpnUserId");
    // An empty user id is accepted here, although DeviceActivation::response yields nothing for
    // one.
    if (!userIdValue || userIdValue->get_string().get(userId) != simdjson::SUCCESS) {
        return CodingError { QStringLiteral(
            "The activation's \"vpnUserId\" is missing or not text.") };
    }
    DeviceActivation activation { fromUtf8(userId), std::nullopt };
    const auto serverId = member(object, "serverId");
    // Null reads the same as a missing key. Any other value that is not text fails the whole
    // activation, where DeviceActivation::response would just drop the server id.
    if (serverId && !serverId->is_null()) {
        std::string_view text;
        if (serverId->get_string().get(text) != simdjson::SUCCESS) {
            return CodingError { QStringLiteral("The activation's \"serverId\" is not text.") };
        }
        activation.serverId = fromUtf8(text);
    }
    return activation;
}

} // namespace SessionCoding
