/*
 * Simulates VPN preferences with a list of stored profiles and a map of tunnels, both keyed by
 * identifier. loadAll, save, load and remove each log the call and take their scripted outcome at
 * once, suspend on laterTurn, and touch the stored list only after resuming. Profile objects carry
 * copies of the stored values, so an edit reaches the store only through save. Connections hold no
 * status: they ask the fake for it and hear of changes through queued signals.
 */
#include "fakes/FakeVpnPreferences.h"

#include "platform/VpnErrors.h"

#include <QCoreApplication>

// Always suspends, then either parks the coroutine in m_held or posts its resumption to the event
// loop. The hold flag is read at that moment, so switching it off later does not resume what is
// already parked; releaseHeld does.
struct FakeVpnPreferences::LaterTurn {
    FakeVpnPreferences *fake;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        if (fake->m_hold) {
            fake->m_held.append(handle);
            return;
        }
        QMetaObject::invokeMethod(
            fake->m_context.get(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

FakeVpnPreferences::FakeVpnPreferences() = default;
FakeVpnPreferences::~FakeVpnPreferences() = default;

FakeVpnPreferences::LaterTurn FakeVpnPreferences::laterTurn()
{
    return LaterTurn { this };
}

QString FakeVpnPreferences::addStoredProfile(StoredProfile profile)
{
    if (profile.identifier.isEmpty()) {
        // save draws from the same counter, so generated identifiers do not repeat.
        profile.identifier = QStringLiteral("profile-%1").arg(m_nextIdentifier++);
    }
    const QString identifier = profile.identifier;
    m_stored.append(std::move(profile));
    // The bare subscript creates a disconnected tunnel if there is none and leaves an existing one
    // as it is.
    m_tunnels[identifier];
    return identifier;
}

QStringList FakeVpnPreferences::storedIdentifiers() const
{
    QStringList identifiers;
    for (const StoredProfile &profile : m_stored) {
        identifiers.append(profile.identifier);
    }
    return identifiers;
}

std::optional<FakeVpnPreferences::StoredProfile> FakeVpnPreferences::storedProfile(
    const QString &identifier) const
{
    const qsizetype index = indexOf(identifier);
    if (index < 0) {
        return std::nullopt;
    }
    return m_stored.at(index);
}

void FakeVpnPreferences::script(
    Operation operation, const QList<std::optional<PlatformError>> &outcomes)
{
    // Added behind outcomes not yet used, so failNext fails the next call only when nothing is
    // waiting for that operation.
    m_scripts[operation].append(outcomes);
}

void FakeVpnPreferences::releaseHeld()
{
    // The list is emptied first, so heldCount drops to 0 at once although the coroutines resume on
    // a later turn. One that suspends again while holding is on is parked in the fresh list.
    const QList<std::coroutine_handle<>> held = std::exchange(m_held, {});
    for (std::coroutine_handle<> handle : held) {
        QMetaObject::invokeMethod(
            m_context.get(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
}

void FakeVpnPreferences::setStatus(const QString &identifier, int rawStatus)
{
    // Stored before the signals are queued, and status() reads the current value. Two calls in a
    // row therefore give two signals, and handlers of both see the second status.
    m_tunnels[identifier].status = rawStatus;
    notifyStatus(identifier);
}

void FakeVpnPreferences::notifyStatus(const QString &identifier)
{
    for (const QPointer<FakeVpnConnection> &connection : std::as_const(m_connections)) {
        // Destroyed connections read as null here, and a profile without an identifier matches
        // nothing.
        if (connection && connection->profile().identifier == identifier) {
            QMetaObject::invokeMethod(
                connection.data(),
                [connection] {
                    if (connection) {
                        emit connection->statusDidChange();
                    }
                },
                Qt::QueuedConnection);
        }
    }
}

std::optional<PlatformError> FakeVpnPreferences::nextOutcome(Operation operation)
{
    QList<std::optional<PlatformError>> &outcomes = m_scripts[operation];
    // Each call uses up one entry, successes included: a script of nothing, then an error lets the
    // first call pass and fails the second.
    return outcomes.isEmpty() ? std::nullopt : outcomes.takeFirst();
}

std::shared_ptr<VpnProfile> FakeVpnPreferences::makeProfile()
{
    // The factory registers each connection it makes, which is how notifyStatus finds it, and
    // drops destroyed ones on the way. It captures the fake, which must therefore outlive any use
    // of the factory.
    return std::make_shared<VpnProfile>([this](const VpnProfile &profile) {
        auto connection = std::make_unique<FakeVpnConnection>(*this, profile);
        m_connections.removeAll(nullptr);
        m_connections.append(connection.get());
        return connection;
    });
}

qsizetype FakeVpnPreferences::indexOf(const QString &identifier) const
{
    for (qsizetype i = 0; i < m_stored.size(); ++i) {
        if (m_stored.at(i).identifier == identifier) {
            return i;
        }
    }
    return -1;
}

bool FakeVpnPreferences::isStored(const VpnProfile &profile) const
{
    return profile.identifier && indexOf(*profile.identifier) >= 0;
}

int FakeVpnPreferences::statusOf(const VpnProfile &profile) const
{
    // Goes by the stored list, not the tunnel map, so a removed profile reads as invalid although
    // its tunnel record remains.
    if (!isStored(profile)) {
        return VpnRawStatus::invalid;
    }
    return m_tunnels.value(*profile.identifier).status;
}

QCoro::Task<Result<VpnProfileList, PlatformError>> FakeVpnPreferences::loadAll()
{
    calls.append(QStringLiteral("loadAll"));
    // Taken before suspending, so outcomes follow the order of calls even while completions are
    // held.
    const std::optional<PlatformError> failure = nextOutcome(Operation::loadAll);
    co_await laterTurn();
    if (failure) {
        co_return *failure;
    }
    VpnProfileList profiles;
    // Read after resuming, so profiles added or removed during the wait are taken into account.
    for (const StoredProfile &stored : std::as_const(m_stored)) {
        std::shared_ptr<VpnProfile> profile = makeProfile();
        profile->identifier = stored.identifier;
        profile->localizedDescription = stored.localizedDescription;
        profile->isEnabled = stored.isEnabled;
        profile->protocolConfiguration = stored.protocolConfiguration;
        profiles.append(profile);
    }
    co_return profiles;
}

std::shared_ptr<VpnProfile> FakeVpnPreferences::createProfile()
{
    ++createdProfiles;
    return makeProfile();
}

QCoro::Task<std::optional<PlatformError>> FakeVpnPreferences::save(
    std::shared_ptr<VpnProfile> profile)
{
    // Logged before an identifier is given: the first save of a profile reads "save:new", the next
    // one "save:profile-1".
    calls.append(QStringLiteral("save:") + profile->identifier.value_or(QStringLiteral("new")));
    const std::optional<PlatformError> failure = nextOutcome(Operation::save);
    co_await laterTurn();
    if (failure) {
        co_return failure;
    }
    // Reached only on success, so a failed first save leaves the profile without an identifier.
    if (!profile->identifier) {
        profile->identifier = QStringLiteral("profile-%1").arg(m_nextIdentifier++);
    }
    const StoredProfile stored { *profile->identifier, profile->localizedDescription,
        profile->isEnabled, profile->protocolConfiguration };
    const qsizetype index = indexOf(stored.identifier);
    if (index >= 0) {
        m_stored[index] = stored;
    } else {
        // Also taken by a profile that was removed but kept its identifier; it returns at the end
        // of the list.
        m_stored.append(stored);
        m_tunnels[stored.identifier];
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<PlatformError>> FakeVpnPreferences::load(
    std::shared_ptr<VpnProfile> profile)
{
    calls.append(QStringLiteral("load:") + profile->identifier.value_or(QStringLiteral("new")));
    const std::optional<PlatformError> failure = nextOutcome(Operation::load);
    co_await laterTurn();
    if (failure) {
        co_return failure;
    }
    // A profile never saved loads without error and stays unchanged, whereas one with an
    // identifier that is no longer stored gets an error.
    if (!profile->identifier) {
        co_return std::nullopt;
    }
    const qsizetype index = indexOf(*profile->identifier);
    if (index < 0) {
        co_return VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationInvalid,
            QStringLiteral("The VPN configuration is not stored."));
    }
    const StoredProfile &stored = m_stored.at(index);
    profile->localizedDescription = stored.localizedDescription;
    profile->isEnabled = stored.isEnabled;
    profile->protocolConfiguration = stored.protocolConfiguration;
    co_return std::nullopt;
}

QCoro::Task<std::optional<PlatformError>> FakeVpnPreferences::remove(
    std::shared_ptr<VpnProfile> profile)
{
    calls.append(QStringLiteral("remove:") + profile->identifier.value_or(QStringLiteral("new")));
    const std::optional<PlatformError> failure = nextOutcome(Operation::remove);
    co_await laterTurn();
    if (failure) {
        co_return failure;
    }
    const qsizetype index = profile->identifier ? indexOf(*profile->identifier) : -1;
    if (index < 0) {
        co_return VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationInvalid,
            QStringLiteral("The VPN configuration is not stored."));
    }
    // The tunnel record stays, so a test can still read its counters.
    m_stored.removeAt(index);
    co_return std::nullopt;
}

// Keeps a reference to the profile, so an identifier given by a later save is seen here. The
// profile and the fake must outlive the connection.
FakeVpnConnection::FakeVpnConnection(FakeVpnPreferences &fake, const VpnProfile &profile)
    : m_fake(fake), m_profile(profile)
{ }

int FakeVpnConnection::status() const
{
    return m_fake.statusOf(m_profile);
}

std::optional<PlatformError> FakeVpnConnection::startTunnel()
{
    if (!m_fake.isStored(m_profile)) {
        return VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationInvalid,
            QStringLiteral("The VPN configuration is not stored."));
    }
    FakeVpnPreferences::Tunnel &tunnel = m_fake.tunnel(*m_profile.identifier);
    // Counts refused starts too, but not those of a profile that is not stored.
    ++tunnel.starts;
    if (tunnel.startError) {
        return tunnel.startError;
    }
    if (m_fake.statusOnStart) {
        // The status changes before startTunnel returns; the signal follows on a later turn.
        m_fake.setStatus(*m_profile.identifier, *m_fake.statusOnStart);
    }
    return std::nullopt;
}

void FakeVpnConnection::stopTunnel()
{
    if (m_profile.identifier) {
        // Only counts the request. The status stays until the test sets it.
        ++m_fake.tunnel(*m_profile.identifier).stops;
    }
}

QCoro::Task<std::optional<PlatformError>> FakeVpnConnection::fetchLastDisconnectError()
{
    // Copied to locals before suspending, so the rest does not touch the connection, which may be
    // destroyed during the wait.
    const QString identifier = m_profile.identifier.value_or(QString());
    FakeVpnPreferences &fake = m_fake;
    ++fake.tunnel(identifier).lastDisconnectErrorRequests;
    co_await fake.laterTurn();
    // Looked up after resuming, so an error the test sets while the completion is held is the one
    // returned.
    co_return fake.tunnel(identifier).lastDisconnectError;
}
