#pragma once

#include "model/DeviceActivation.h"
#include "model/VpnServer.h"

#include <QList>
#include <QString>

#include <optional>

class UserDefaults;
class SecureItemStore;

// The local session cache: the activation in the secure item store (account "activation"), the
// server list and the remembered server id in the user defaults ("vpn-servers",
// "selected-server-id"). Holds nothing in memory, so every instance sees the others' writes.
// Unreadable data reads as absent; its own failures are swallowed.
class SessionStore {
public:
    SessionStore(UserDefaults &defaults, SecureItemStore &secureItems);

    void saveActivation(const DeviceActivation &activation);
    std::optional<DeviceActivation> loadActivation();
    void saveServers(const QList<VpnServer> &servers);
    QList<VpnServer> loadServers();
    std::optional<VpnServer> selectedServer(
        const DeviceActivation &activation, const QList<VpnServer> &servers);
    void clearSelectedServerIfMissing(const QList<VpnServer> &servers);
    void saveSelectedServerId(const QString &id);

private:
    // Writes the secure item; true when the store holds the activation afterwards.
    bool storeActivation(const DeviceActivation &activation);

    UserDefaults &m_defaults;
    SecureItemStore &m_secureItems;
};
