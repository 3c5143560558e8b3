#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class VpnConnection;

// The tunnel-provider kind of protocol configuration: everything the tunnel provider receives.
struct TunnelProviderProtocol {
    std::optional<QString> providerBundleIdentifier;
    std::optional<QString> serverAddress;
    QMap<QString, QString> providerConfiguration;

    friend bool operator==(const TunnelProviderProtocol &, const TunnelProviderProtocol &)
        = default;
};

// A protocol configuration of another kind (another program's VPN, say). The program never
// uses or removes such profiles; their contents are carried as they were stored.
struct OtherVpnProtocol {
    QString kind;
    QVariantMap properties;

    friend bool operator==(const OtherVpnProtocol &, const OtherVpnProtocol &) = default;
};

using VpnProtocolConfiguration = std::variant<TunnelProviderProtocol, OtherVpnProtocol>;

// One profile of the VPN preferences. A reference object: the preferences hand out one object per
// load, and an object becomes persistent only through VpnPreferences::save(). Main thread only.
class VpnProfile {
public:
    // Makes the profile's connection; it may refer back to the profile, which owns it.
    using ConnectionFactory = std::function<std::unique_ptr<VpnConnection>(const VpnProfile &)>;

    explicit VpnProfile(const ConnectionFactory &makeConnection);
    ~VpnProfile();
    VpnProfile(const VpnProfile &) = delete;
    VpnProfile &operator=(const VpnProfile &) = delete;

    // Given by the preferences at the first save; absent on a profile that was never saved.
    std::optional<QString> identifier;
    std::optional<QString> localizedDescription;
    bool isEnabled = false;
    std::optional<VpnProtocolConfiguration> protocolConfiguration;

    // The protocol configuration when it is of the tunnel-provider kind, otherwise null.
    const TunnelProviderProtocol *tunnelProviderProtocol() const;

    // The connection that starts, stops and follows this profile's tunnel; may be null.
    VpnConnection *connection() const { return m_connection.get(); }

private:
    std::unique_ptr<VpnConnection> m_connection;
};

using VpnProfileList = QList<std::shared_ptr<VpnProfile>>;
