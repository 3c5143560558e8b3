/*
 * Builds the Xray document in two steps: `document` assembles a JSON tree from the server and
 * activation fields, and `serialize` writes it as text and checks the bytes while decoding them
 * into a QString. `build` chains the two. Both steps are free of shared state, and a failure of
 * the writer or of the decoding comes back as an `XrayBuildFailure` value.
 */
#include "tunnel/XrayConfigurationBuilder.h"

#include <nlohmann/json.hpp>

#include <QStringDecoder>

#include <string>

using nlohmann::json;

namespace XrayConfigurationBuilder {

namespace {

// QString to UTF-8 as is; the writer checks the bytes.
std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // The explicit length keeps any zero byte inside the text, where a plain C string would end
    // early.
    return { bytes.constData(), static_cast<std::size_t>(bytes.size()) };
}

json document(const VpnServer &server, const DeviceActivation &activation)
{
    // Used twice, in the tun inbound's settings and in the top-level "dns" object, so both name
    // the same resolvers.
    const json dnsServers = json::array({ "1.1.1.1", "8.8.8.8" });

    // nlohmann::json keeps object members in a std::map: ascending key order on every level.
    const json inbound {
        { "tag", "tun-in" },
        { "protocol", "tun" },
        { "settings",
            {
                { "name", "utun" },
                { "mtu", 1500 },
                { "gateway", json::array({ "198.18.0.1/15" }) },
                { "dns", dnsServers },
            } },
    };

    // A brace list made up only of string-first pairs becomes an object, as here. Lists that must
    // stay arrays are spelled `json::array`, even with one element.
    const json user {
        { "id", utf8(activation.vpnUserId) },
        { "encryption", utf8(server.encryption) },
        { "flow", utf8(server.flow) },
    };

    const json proxy {
        { "tag", "proxy" },
        { "protocol", "vless" },
        { "settings",
            { { "vnext",
                json::array({ {
                    { "address", utf8(server.address) },
                    { "port", server.port },
                    { "users", json::array({ user }) },
                } }) } } },
        { "streamSettings",
            {
                { "network", utf8(server.network) },
                { "security", utf8(server.security) },
                { "realitySettings",
                    {
                        { "serverName", utf8(server.domain) },
                        { "fingerprint", utf8(server.fingerprint) },
                        { "publicKey", utf8(server.publicKey) },
                        { "shortId", utf8(server.shortId) },
                    } },
            } },
    };

    // Routing joins the parts by tag: the rule matches "tun-in" and sends to "proxy", so renaming
    // either tag means changing the rule as well.
    return json {
        { "log", { { "loglevel", "warning" } } },
        { "dns", { { "servers", dnsServers } } },
        { "inbounds", json::array({ inbound }) },
        { "outbounds",
            json::array({
                proxy,
                { { "tag", "direct" }, { "protocol", "freedom" } },
                { { "tag", "block" }, { "protocol", "blackhole" } },
            }) },
        { "routing",
            {
                { "domainStrategy", "AsIs" },
                { "rules",
                    json::array({ {
                        { "type", "field" },
                        { "inboundTag", json::array({ "tun-in" }) },
                        { "outboundTag", "proxy" },
                    } }) },
            } },
    };
}

} // namespace

Result<QString, XrayBuildFailure> serialize(const json &document)
{
    std::string text;
    try {
        // Pretty-printed; the strict error handler refuses a string that is not UTF-8.
        text = document.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception &error) {
        return XrayBuildFailure(PlatformError(
            QStringLiteral("nlohmann.json"), error.id, QString::fromUtf8(error.what())));
    }

    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // `decode` returns a lazy object and the conversion runs on assignment to a QString, so
    // `hasError` means something only after this line.
    QString decoded = decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    if (decoder.hasError()) {
        return XrayBuildFailure(XrayConfigurationError::encodingFailed);
    }
    return decoded;
}

Result<QString, XrayBuildFailure> build(const VpnServer &server, const DeviceActivation &activation)
{
    return serialize(document(server, activation));
}

} // namespace XrayConfigurationBuilder
