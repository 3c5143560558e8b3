#include "startup/SessionStore.h"

#include "BuildSettings.h"
#include "model/SessionCoding.h"
#include "platform/SecureItemStore.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace {

const QString activationKey = QStringLiteral("activation");
const QString serversKey = QStringLiteral("vpn-servers");
const QString selectedServerIdKey = QStringLiteral("selected-server-id");

QString keychainService()
{
    return QString::fromUtf8(BuildSettings::applicationId);
}

// Adds the item, or replaces the data of the item that is already there. True when the store
// holds `data` afterwards.
bool storeSecureItem(SecureItemStore &store, const QString &account, const QByteArray &data)
{
    const SecureItemStatus added = store.add(keychainService(), account, data);
    if (added == SecureItemStatuses::duplicateItem) {
        return store.update(keychainService(), account, data) == SecureItemStatuses::success;
    }
    return added == SecureItemStatuses::success;
}

} // namespace

SessionStore::SessionStore(UserDefaults &defaults, SecureItemStore &secureItems)
    : m_defaults(defaults), m_secureItems(secureItems)
{ }

void SessionStore::saveActivation(const DeviceActivation &activation)
{
    storeActivation(activation);
    m_defaults.removeObjectForKey(activationKey);
}

bool SessionStore::storeActivation(const DeviceActivation &activation)
{
    // Encoding a DeviceActivation cannot fail, so there is no "encoding failed" path here.
    return storeSecureItem(
        m_secureItems, activationKey, SessionCoding::encodeActivation(activation));
}

std::optional<DeviceActivation> SessionStore::loadActivation()
{
    const SecureItemCopyResult found = m_secureItems.copyMatching(keychainService(), activationKey);
    if (found.status == SecureItemStatuses::success && found.data) {
        // An unreadable item stays where it is until the next save replaces it.
        auto decoded = SessionCoding::decodeActivation(*found.data);
        if (!decoded) {
            return std::nullopt;
        }
        return std::move(decoded).value();
    }

    // Installations that predate the secure item keep the activation in the user defaults.
    const std::optional<QByteArray> legacy = m_defaults.dataForKey(activationKey);
    if (!legacy) {
        return std::nullopt;
    }
    auto decoded = SessionCoding::decodeActivation(*legacy);
    if (!decoded) {
        return std::nullopt;
    }
    // A secure item that could not be read may hold a newer activation than this copy: moving
    // the copy now would overwrite it. The copy is given as it is and moved by a later load.
    if (found.status != SecureItemStatuses::itemNotFound) {
        return std::move(decoded).value();
    }
    // Move it into the secure item store. The user-defaults copy goes only once the secure item
    // holds it: when the store refuses, dropping it would lose the only cached copy, and the next
    // load tries the move again.
    if (storeActivation(decoded.value())) {
        m_defaults.removeObjectForKey(activationKey);
    }
    return std::move(decoded).value();
}

void SessionStore::saveServers(const QList<VpnServer> &servers)
{
    m_defaults.setData(serversKey, SessionCoding::encodeServers(servers));
}

QList<VpnServer> SessionStore::loadServers()
{
    const std::optional<QByteArray> stored = m_defaults.dataForKey(serversKey);
    if (!stored) {
        return {};
    }
    auto decoded = SessionCoding::decodeServers(*stored);
    if (!decoded) {
        return {};
    }
    return std::move(decoded).value();
}

std::optional<VpnServer> SessionStore::selectedServer(
    const DeviceActivation &activation, const QList<VpnServer> &servers)
{
    if (servers.isEmpty()) {
        return std::nullopt;
    }

    const auto firstWithId = [&servers](const QString &id) -> const VpnServer * {
        for (const VpnServer &server : servers) {
            if (server.id == id) {
                return &server;
            }
        }
        return nullptr;
    };

    const VpnServer *candidate = nullptr;
    if (const std::optional<QString> remembered = m_defaults.stringForKey(selectedServerIdKey)) {
        candidate = firstWithId(*remembered);
    }
    if (!candidate && activation.serverId) {
        candidate = firstWithId(*activation.serverId);
    }
    if (!candidate) {
        candidate = &servers.first();
    }

    m_defaults.setString(selectedServerIdKey, candidate->id);
    return *candidate;
}

void SessionStore::clearSelectedServerIfMissing(const QList<VpnServer> &servers)
{
    const std::optional<QString> remembered = m_defaults.stringForKey(selectedServerIdKey);
    if (!remembered) {
        return;
    }
    const bool listed = std::any_of(servers.cbegin(), servers.cend(),
        [&remembered](const VpnServer &server) { return server.id == *remembered; });
    if (!listed) {
        m_defaults.removeObjectForKey(selectedServerIdKey);
    }
}

void SessionStore::saveSelectedServerId(const QString &id)
{
    m_defaults.setString(selectedServerIdKey, id);
}
