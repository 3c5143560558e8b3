#pragma once

#include "platform/VpnConnection.h"
#include "platform/VpnPreferences.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <coroutine>

class FakeVpnConnection;

// In-memory VPN preferences with scriptable answers. Profiles are stored in a list (the order of
// load all); each stored profile has one tunnel whose status the test sets, and every connection
// object of that profile reads it and hears its changes. Completions arrive on a later turn of the
// event loop, or wait until released while completions are held.
class FakeVpnPreferences final : public VpnPreferences {
public:
    enum class Operation { loadAll, save, load, remove };

    struct StoredProfile {
        QString identifier; // given on add when empty
        std::optional<QString> localizedDescription;
        bool isEnabled = true;
        std::optional<VpnProtocolConfiguration> protocolConfiguration;

        friend bool operator==(const StoredProfile &, const StoredProfile &) = default;
    };

    // The platform side of one stored profile's tunnel.
    struct Tunnel {
        int status = VpnRawStatus::disconnected;
        std::optional<PlatformError> lastDisconnectError;
        std::optional<PlatformError> startError; // refuses every start while set
        int starts = 0;
        int stops = 0;
        int lastDisconnectErrorRequests = 0;
    };

    FakeVpnPreferences();
    ~FakeVpnPreferences() override;

    // --- What the test scripts and inspects.
    QString addStoredProfile(StoredProfile profile);
    QList<StoredProfile> storedProfiles() const { return m_stored; }
    QStringList storedIdentifiers() const;
    std::optional<StoredProfile> storedProfile(const QString &identifier) const;

    // The outcome of the next calls of an operation, one entry per call in order (nothing =
    // success); calls beyond the script succeed.
    void script(Operation operation, const QList<std::optional<PlatformError>> &outcomes);
    void failNext(Operation operation, const PlatformError &error) { script(operation, { error }); }

    // While held, completions wait until released (in call order).
    void holdCompletions(bool hold) { m_hold = hold; }
    void releaseHeld();
    int heldCount() const { return int(m_held.size()); }

    Tunnel &tunnel(const QString &identifier) { return m_tunnels[identifier]; }
    // Sets the tunnel's status and notifies every connection of that profile (queued).
    void setStatus(const QString &identifier, int rawStatus);
    // Notifies without a change, as a platform may.
    void notifyStatus(const QString &identifier);

    // The status an accepted start moves a tunnel to (and announces), if any.
    std::optional<int> statusOnStart;

    // Every operation as it was called: "loadAll", "save:<id>", "load:<id>", "remove:<id>", with
    // "new" for a profile never saved.
    QStringList calls;
    int createdProfiles = 0;

    // --- VpnPreferences
    QCoro::Task<Result<VpnProfileList, PlatformError>> loadAll() override;
    std::shared_ptr<VpnProfile> createProfile() override;
    QCoro::Task<std::optional<PlatformError>> save(std::shared_ptr<VpnProfile> profile) override;
    QCoro::Task<std::optional<PlatformError>> load(std::shared_ptr<VpnProfile> profile) override;
    QCoro::Task<std::optional<PlatformError>> remove(std::shared_ptr<VpnProfile> profile) override;

private:
    friend class FakeVpnConnection;
    struct LaterTurn;

    LaterTurn laterTurn();
    std::optional<PlatformError> nextOutcome(Operation operation);
    std::shared_ptr<VpnProfile> makeProfile();
    int statusOf(const VpnProfile &profile) const;
    bool isStored(const VpnProfile &profile) const;
    qsizetype indexOf(const QString &identifier) const;

    QList<StoredProfile> m_stored;
    QMap<QString, Tunnel> m_tunnels;
    QMap<Operation, QList<std::optional<PlatformError>>> m_scripts;
    QList<QPointer<FakeVpnConnection>> m_connections;
    QList<std::coroutine_handle<>> m_held;
    // Completions are posted through this object, so that none runs once the fake is gone.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    bool m_hold = false;
    int m_nextIdentifier = 1;
};

class FakeVpnConnection final : public VpnConnection {
    Q_OBJECT

public:
    FakeVpnConnection(FakeVpnPreferences &fake, const VpnProfile &profile);

    int status() const override;
    std::optional<PlatformError> startTunnel() override;
    void stopTunnel() override;
    QCoro::Task<std::optional<PlatformError>> fetchLastDisconnectError() override;

    const VpnProfile &profile() const { return m_profile; }

private:
    FakeVpnPreferences &m_fake;
    const VpnProfile &m_profile;
};
