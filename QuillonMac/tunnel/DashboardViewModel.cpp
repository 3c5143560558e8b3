/*
 * Drives the VPN connection behind the dashboard, from the saved profile to the running tunnel and
 * the traces that measure it. A start is stored as a request, which one connect task turns into a
 * saved profile and a started tunnel. From then on the raw status arrives both from the
 * connection's signal and from delayed checks, and updateStatus() turns it into the public status
 * and the trace events. When a started connection drops, the platform is asked why, and a missing
 * provider leads to the removal of stale profiles. Flags and counters shared by these coroutines
 * keep connects, removals and late answers apart.
 */
#include "tunnel/DashboardViewModel.h"

#include "BuildSettings.h"
#include "platform/Clock.h"
#include "platform/ConsoleLog.h"
#include "platform/CrashReporter.h"
#include "platform/VpnConnection.h"
#include "platform/VpnErrors.h"
#include "platform/VpnPreferences.h"
#include "telemetry/PerformanceMonitor.h"
#include "tunnel/XrayConfigurationBuilder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <array>
#include <chrono>
#include <utility>

namespace {

const QString kProfileDescription = QStringLiteral("Brivane");
const QString kXrayConfigKey = QStringLiteral("xrayConfigJSON");
const QString kServerAddressKey = QStringLiteral("serverAddress");

// The delayed status checks after a start, in seconds after the previous one.
constexpr std::array<int, 4> kStatusCheckDelaysSeconds { 1, 3, 8, 15 };

// How long the session trace of a dropped connection waits for the platform to say why it ended.
constexpr std::chrono::seconds kLastDisconnectAnswerLimit { 10 };

QString statusTitle(int rawStatus)
{
    switch (rawStatus) {
    case VpnRawStatus::invalid:
        return QStringLiteral("invalid");
    case VpnRawStatus::disconnected:
        return QStringLiteral("disconnected");
    case VpnRawStatus::connecting:
        return QStringLiteral("connecting");
    case VpnRawStatus::connected:
        return QStringLiteral("connected");
    case VpnRawStatus::reasserting:
        return QStringLiteral("reasserting");
    case VpnRawStatus::disconnecting:
        return QStringLiteral("disconnecting");
    default:
        return QStringLiteral("unknown");
    }
}

QString errorCode(const PlatformError &error)
{
    return PerformanceMonitor::normalizedErrorCode(error.localizedDescription);
}

QString renderUserInfo(const QVariantMap &userInfo)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(userInfo)).toJson(QJsonDocument::Compact));
}

// What a task reports when the controller went away while it waited.
PlatformError controllerGone()
{
    return PlatformError(QStringLiteral("QuillonIos.Tunnel"), 1,
        QStringLiteral("The connection controller no longer exists."));
}

} // namespace

DashboardViewModel::DashboardViewModel(VpnPreferences &preferences, Telemetry telemetry,
    CrashReporter &crashReporter, Clock &clock, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_telemetry(telemetry),
      m_crashReporter(crashReporter), m_clock(clock),
      m_providerBundleIdentifier(QLatin1String(BuildSettings::tunnelProviderBundleId))
{ }

DashboardViewModel::~DashboardViewModel()
{
    disconnect(m_statusObserver);
    // The waiting tasks end here, not when their time would have been up.
    m_statusPollTask.reset();
    m_statusPollCancellation.reset();
    // A session trace still waiting for its disconnect reason is sent now without it, since no
    // answer can reach it after this point.
    finishEndingSessionTrace();
}

void DashboardViewModel::setVpnStatus(VpnConnectionStatus status)
{
    // The signal goes out on every call, also when the status is unchanged, so the delayed checks
    // after a start can repeat it.
    m_vpnStatus = status;
    emit vpnStatusChanged(status);
}

std::unique_ptr<TraceSession> DashboardViewModel::makeTrace(
    const QString &name, const std::optional<VpnServer> &server) const
{
    TraceAttributes attributes;
    if (server) {
        attributes.insert(QStringLiteral("server_id"), server->id);
        attributes.insert(QStringLiteral("server_location"), server->name);
        attributes.insert(QStringLiteral("tunnel_mode"), QStringLiteral("all_apps"));
    }
    return std::make_unique<TraceSession>(
        m_telemetry.analytics, m_telemetry.clock, name, attributes);
}

// ---------------------------------------------------------------------------------------------
// The saved profile

bool DashboardViewModel::isOwnProfile(const VpnProfile &profile) const
{
    const TunnelProviderProtocol *protocol = profile.tunnelProviderProtocol();
    return protocol && protocol->providerBundleIdentifier == m_providerBundleIdentifier;
}

bool DashboardViewModel::isStaleProfile(const VpnProfile &profile) const
{
    // Wider than isOwnProfile(): a profile with our description counts even when its provider
    // bundle identifier differs. Such a profile is never reused by existingManager(), but
    // removeExistingManagers() clears it away. A profile without a tunnel provider protocol is
    // left alone in both cases.
    return profile.tunnelProviderProtocol()
        && (isOwnProfile(profile) || profile.localizedDescription == kProfileDescription);
}

QCoro::Task<Result<VpnProfileList, PlatformError>> DashboardViewModel::allManagers()
{
    QPointer<DashboardViewModel> self(this);
    Result<VpnProfileList, PlatformError> loaded = co_await m_preferences.loadAll();
    // The controller may be destroyed while the coroutine is suspended, so no member may be
    // touched after a co_await until this guard has been checked. The other coroutines here follow
    // the same rule.
    if (!self) {
        co_return controllerGone();
    }
    if (!loaded) {
        logVpnError(QStringLiteral("load all managers"), loaded.error());
    }
    co_return loaded;
}

QCoro::Task<Result<DashboardViewModel::ProfilePtr, PlatformError>>
DashboardViewModel::existingManager()
{
    QPointer<DashboardViewModel> self(this);
    Result<VpnProfileList, PlatformError> loaded = co_await allManagers();
    if (!self) {
        co_return controllerGone();
    }
    if (!loaded) {
        co_return loaded.error();
    }
    for (const ProfilePtr &profile : loaded.value()) {
        if (profile && isOwnProfile(*profile)) {
            co_return profile;
        }
    }
    // A null pointer in a successful result means that no profile of ours is saved yet. Callers
    // must keep this apart from an error: they create a new profile for the former and give up on
    // the latter.
    co_return ProfilePtr();
}

// Reuses our saved profile or creates one, fills it for the server, saves it and loads it again.
// It becomes m_manager only after both steps succeed, so on a failure m_manager still points to
// whatever it held before. The server and activation are taken by value because the caller's
// objects may be gone by the time the coroutine resumes.
QCoro::Task<Result<DashboardViewModel::ProfilePtr, PlatformError>>
DashboardViewModel::configuredManager(VpnServer server, DeviceActivation activation)
{
    QPointer<DashboardViewModel> self(this);
    Result<ProfilePtr, PlatformError> existing = co_await existingManager();
    if (!self) {
        co_return controllerGone();
    }
    if (!existing) {
        co_return existing.error();
    }
    ProfilePtr profile = existing.value() ? existing.value() : m_preferences.createProfile();

    std::unique_ptr<TraceSession> trace
        = makeTrace(QStringLiteral("vpn_manager_configure"), server);

    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = m_providerBundleIdentifier;
    // This field carries the server's name, which connectionServerName() reads back when no server
    // has been chosen since launch. The address itself travels in the provider configuration
    // below.
    protocol.serverAddress = server.name;

    // Built before the profile is touched, so a server that yields no document leaves the existing
    // profile's settings as they were and nothing is saved.
    Result<QString, XrayBuildFailure> document
        = XrayConfigurationBuilder::build(server, activation);
    if (!document) {
        trace->stop();
        co_return asPlatformError(document.error());
    }
    protocol.providerConfiguration = {
        { kXrayConfigKey, document.value() },
        { kServerAddressKey, server.address },
    };
    profile->protocolConfiguration = protocol;
    profile->localizedDescription = kProfileDescription;
    profile->isEnabled = true;

    // Uses the trace and the controller by reference, so it may be called only after the guard has
    // shown that the controller still exists.
    const auto fail = [&](const QString &operation, const PlatformError &error) {
        trace->putAttribute(QStringLiteral("status"), QStringLiteral("failed"));
        trace->putAttribute(QStringLiteral("error_code"), errorCode(error));
        logVpnError(operation, error);
        trace->stop();
    };

    const std::optional<PlatformError> saveError = co_await m_preferences.save(profile);
    if (!self) {
        co_return controllerGone();
    }
    if (saveError) {
        fail(QStringLiteral("save manager preferences"), *saveError);
        co_return *saveError;
    }
    ConsoleLog::line(QStringLiteral("VPN manager saved. providerBundleIdentifier=%1")
                         .arg(m_providerBundleIdentifier));

    const std::optional<PlatformError> loadError = co_await m_preferences.load(profile);
    if (!self) {
        co_return controllerGone();
    }
    if (loadError) {
        fail(QStringLiteral("reload manager preferences"), *loadError);
        co_return *loadError;
    }
    ConsoleLog::line(
        QStringLiteral("VPN manager reloaded after save. isEnabled=%1")
            .arg(profile->isEnabled ? QStringLiteral("true") : QStringLiteral("false")));

    // Must precede observeStatus(), which registers on the connection of m_manager.
    m_manager = profile;
    observeStatus();
    trace->putAttribute(QStringLiteral("status"), QStringLiteral("success"));
    trace->stop();
    co_return profile;
}

QCoro::Task<std::optional<PlatformError>> DashboardViewModel::removeManager(ProfilePtr profile)
{
    QPointer<DashboardViewModel> self(this);
    const std::optional<PlatformError> error = co_await m_preferences.remove(profile);
    if (!self) {
        co_return controllerGone();
    }
    if (error) {
        logVpnError(QStringLiteral("remove manager preferences"), *error);
    }
    co_return error;
}

QCoro::Task<std::optional<PlatformError>> DashboardViewModel::removeExistingManagers()
{
    QPointer<DashboardViewModel> self(this);
    Result<VpnProfileList, PlatformError> loaded = co_await allManagers();
    if (!self) {
        co_return controllerGone();
    }
    if (!loaded) {
        co_return loaded.error();
    }
    // The profiles to remove are collected first and then handled one at a time. The first failed
    // removal ends the loop with its error, so later profiles in the list stay installed and their
    // tunnels are not stopped.
    VpnProfileList stale;
    for (const ProfilePtr &profile : loaded.value()) {
        if (profile && isStaleProfile(*profile)) {
            stale.append(profile);
        }
    }
    for (const ProfilePtr &profile : std::as_const(stale)) {
        if (VpnConnection *connection = profile->connection()) {
            connection->stopTunnel();
        }
        const std::optional<PlatformError> error = co_await removeManager(profile);
        if (!self || error) {
            // Either condition has to yield an error here: an empty optional would tell the caller
            // that all removals succeeded.
            co_return error ? error : controllerGone();
        }
        ConsoleLog::line(QStringLiteral("VPN removed stale manager. localizedDescription=%1")
                             .arg(profile->localizedDescription.value_or(QStringLiteral("none"))));
    }
    co_return std::nullopt;
}

QCoro::Task<> DashboardViewModel::removeStaleManagersAfterProviderMissing()
{
    QPointer<DashboardViewModel> self(this);
    // Set before the first suspension, so that a startConnection() arriving during the removals
    // only stores its request. Otherwise the profile it saved could be among those being removed.
    m_recoveryRunning = true;
    const std::optional<PlatformError> error = co_await removeExistingManagers();
    if (!self) {
        co_return;
    }
    m_recoveryRunning = false;
    if (error) {
        logVpnError(QStringLiteral("remove stale managers after provider missing"), *error);
    } else {
        // The old m_manager may be one of the removed profiles. It is replaced by a new, still
        // unsaved one, and the status observer has to move to that profile's connection.
        m_manager = m_preferences.createProfile();
        observeStatus();
        ConsoleLog::line(QStringLiteral(
            "VPN stale manager removed after provider missing error. Try connecting again."));
    }
    // A connect requested meanwhile waited for the removals; it writes a fresh profile now.
    if (m_connectRequest && !m_connectRunning) {
        runConnect();
    }
}

void DashboardViewModel::logVpnError(const QString &operation, const PlatformError &error)
{
    ConsoleLog::line(QStringLiteral("VPN %1 failed. domain=%2 code=%3 description=%4 userInfo=%5")
                         .arg(operation, error.domain, QString::number(error.code),
                             error.localizedDescription, renderUserInfo(error.userInfo)));
    m_crashReporter.recordError(error);
}

// ---------------------------------------------------------------------------------------------
// The status

void DashboardViewModel::prepare()
{
    loadManager();
}

QCoro::Task<> DashboardViewModel::loadManager()
{
    QPointer<DashboardViewModel> self(this);
    std::unique_ptr<TraceSession> trace = makeTrace(QStringLiteral("vpn_manager_load"));
    Result<ProfilePtr, PlatformError> existing = co_await existingManager();
    if (!self) {
        co_return;
    }
    if (!existing) {
        trace->putAttribute(QStringLiteral("status"), QStringLiteral("failed"));
        trace->putAttribute(QStringLiteral("error_code"), errorCode(existing.error()));
        logVpnError(QStringLiteral("load manager"), existing.error());
        setVpnStatus(VpnConnectionStatus::disconnected);
        trace->stop();
        co_return;
    }
    // With nothing saved yet, m_manager becomes a new profile that exists only in memory;
    // configuredManager() saves one on the first connect.
    m_manager = existing.value() ? existing.value() : m_preferences.createProfile();
    observeStatus();
    const VpnConnection *connection = m_manager->connection();
    // A profile without a connection is reported as invalid, which updateStatus() shows as
    // disconnected.
    updateStatus(connection ? connection->status() : VpnRawStatus::invalid);
    trace->putAttribute(QStringLiteral("status"), QStringLiteral("success"));
    trace->stop();
}

void DashboardViewModel::startConnection(
    const VpnServer &server, const DeviceActivation &activation)
{
    // The status becomes connecting further down, before any configuring begins, so a second call
    // right after the first returns here. A reconnecting tunnel is not held back.
    if (m_vpnStatus == VpnConnectionStatus::connected
        || m_vpnStatus == VpnConnectionStatus::connecting) {
        return;
    }
    // Lets an answer about an earlier connection notice that a newer connect has been asked for;
    // handleLastDisconnectError() compares it.
    ++m_connectGeneration;
    // A new start overrides a stop that came while the previous request was being configured.
    m_stopRequested = false;
    m_connectRequest = ConnectRequest { server, activation };
    m_activeServer = server;
    if (m_vpnStartupTrace) {
        m_vpnStartupTrace->stop();
    }
    m_vpnStartupTrace = makeTrace(QStringLiteral("vpn_startup"), server);
    setVpnStatus(VpnConnectionStatus::connecting);
    // Exactly one connect task: one already running (or waiting for a recovery) takes this
    // request at its next step. Two tasks side by side would each save a profile and start a
    // tunnel, and one of those tunnels no control could stop.
    if (!m_connectRunning && !m_recoveryRunning) {
        runConnect();
    }
}

QCoro::Task<> DashboardViewModel::runConnect()
{
    QPointer<DashboardViewModel> self(this);
    m_connectRunning = true;
    while (m_connectRequest) {
        // Taking the request empties the slot, so a request found there after the wait must be a
        // newer one. For example, if A is being configured when the user stops and starts B, the
        // result for A is dropped, even if it is an error, and the loop goes round for B.
        const ConnectRequest request = *std::exchange(m_connectRequest, std::nullopt);
        Result<ProfilePtr, PlatformError> configured
            = co_await configuredManager(request.server, request.activation);
        if (!self) {
            co_return;
        }
        if (m_connectRequest) {
            continue; // asked again meanwhile: configure for the server of that request
        }
        // Nothing below suspends, so clearing the flag once here covers all the remaining exits of
        // this pass. The stop is tested before the configuration error, so a failure after a stop
        // is not reported as a failed start.
        m_connectRunning = false;
        if (m_stopRequested) {
            // Stopped while configuring: the stop holds, nothing is started. The attempt ends
            // unmeasured, as one that a new request replaces.
            m_stopRequested = false;
            if (m_vpnStartupTrace) {
                m_vpnStartupTrace->stop();
                m_vpnStartupTrace.reset();
            }
            co_return;
        }
        if (!configured) {
            failStart(configured.error());
            co_return;
        }
        const ProfilePtr profile = configured.value();
        VpnConnection *connection = profile->connection();
        if (!connection) {
            failStart(VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationInvalid,
                QStringLiteral("The VPN configuration has no connection.")));
            co_return;
        }
        if (const std::optional<PlatformError> error = connection->startTunnel()) {
            failStart(*error);
            co_return;
        }
        // The check for a disconnect reason is armed, but it also needs a sign that this start
        // took hold. Until connecting, connected or reasserting has been seen, a disconnected
        // status does not send a query.
        m_shouldFetchDisconnectError = true;
        m_hasObservedStartTransition = false;
        ConsoleLog::line(
            QStringLiteral("VPN tunnel start requested. status=%1").arg(connection->status()));
        updateStatus(connection->status());
        pollStatusAfterStart(profile);
        co_return;
    }
    m_connectRunning = false;
}

void DashboardViewModel::failStart(const PlatformError &error)
{
    if (m_vpnStartupTrace) {
        m_vpnStartupTrace->putAttribute(QStringLiteral("status"), QStringLiteral("failed"));
        m_vpnStartupTrace->putAttribute(QStringLiteral("error_code"), errorCode(error));
        m_vpnStartupTrace->stop();
    }
    // Dropped so that the statuses that follow are not written to a trace that has already been
    // sent.
    m_vpnStartupTrace.reset();
    logVpnError(QStringLiteral("start connection"), error);
    setVpnStatus(VpnConnectionStatus::disconnected);
}

QString DashboardViewModel::connectionServerName() const
{
    if (m_activeServer) {
        return m_activeServer->name;
    }
    if (const TunnelProviderProtocol *protocol
        = m_manager ? m_manager->tunnelProviderProtocol() : nullptr) {
        return protocol->serverAddress.value_or(QString());
    }
    return {};
}

void DashboardViewModel::stopConnection()
{
    emit stopRequested();
    // Disarmed before the tunnel is stopped, so the disconnected status that follows a deliberate
    // stop does not ask the platform for an error.
    m_shouldFetchDisconnectError = false;
    m_hasObservedStartTransition = false;
    // A connect still configuring (or waiting for a recovery) starts nothing afterwards.
    m_connectRequest.reset();
    // A request that is only waiting disappears with the reset above. A running connect has
    // already taken its request out of the slot, so it needs this flag to learn of the stop.
    if (m_connectRunning) {
        m_stopRequested = true;
    }
    // The task number is cleared before the cancellation is destroyed, so a check that wakes
    // because of it already finds itself out of date.
    m_statusPollTask.reset();
    m_statusPollCancellation.reset();
    if (m_manager) {
        if (VpnConnection *connection = m_manager->connection()) {
            connection->stopTunnel();
        }
    }
    // Affects a session that is still open. One that already dropped and awaits its reason has
    // been moved to m_endingSessionTrace and keeps its own stop reason.
    stopVpnSessionTrace(QStringLiteral("user_stop"));
    setVpnStatus(VpnConnectionStatus::disconnected);
}

void DashboardViewModel::observeStatus()
{
    // The old registration is removed first, so repeated calls leave one observer and a status
    // change is not handled twice.
    if (m_statusObserver) {
        disconnect(m_statusObserver);
        m_statusObserver = {};
    }
    if (!m_manager || !m_manager->connection()) {
        return;
    }
    VpnConnection *connection = m_manager->connection();
    // The registration ends with the controller or with the connection, whichever goes first.
    m_statusObserver
        = QObject::connect(connection, &VpnConnection::statusDidChange, this, [this, connection] {
              ConsoleLog::line(
                  QStringLiteral("VPN status changed. rawStatus=%1").arg(connection->status()));
              updateStatus(connection->status());
          });
}

// Reached from the connection's signal, the delayed checks, loadManager() and runConnect(), so the
// same raw status may come several times in a row. The trace helpers bear this: a startup trace is
// completed once, and a session trace is opened only if none is open.
void DashboardViewModel::updateStatus(int rawStatus)
{
    const QString lastStatusRaw = QStringLiteral("last_status_raw");
    // Recorded before the switch, because the branches below may stop these traces and a stopped
    // trace takes no more metrics.
    if (m_vpnStartupTrace) {
        m_vpnStartupTrace->putMetric(lastStatusRaw, rawStatus);
    }
    if (m_vpnSessionTrace) {
        m_vpnSessionTrace->putMetric(lastStatusRaw, rawStatus);
    }

    switch (rawStatus) {
    case VpnRawStatus::connecting:
        m_hasObservedStartTransition = true;
        setVpnStatus(VpnConnectionStatus::connecting);
        return;
    case VpnRawStatus::connected:
        m_hasObservedStartTransition = true;
        completeVpnStartupTrace(QStringLiteral("connected"));
        startVpnSessionTraceIfNeeded();
        setVpnStatus(VpnConnectionStatus::connected);
        return;
    case VpnRawStatus::reasserting:
        m_hasObservedStartTransition = true;
        setVpnStatus(VpnConnectionStatus::reconnecting);
        return;
    default: {
        // invalid, disconnected, disconnecting and any value the platform may add later.
        const QString title = statusTitle(rawStatus);
        setVpnStatus(VpnConnectionStatus::disconnected);
        completeVpnStartupTrace(title);
        // With a last-disconnect check the session trace ends on its answer, so that it can say
        // why the connection ended.
        if (!fetchLastDisconnectErrorIfNeeded(title)) {
            stopVpnSessionTrace(title);
        }
        return;
    }
    }
}

void DashboardViewModel::pollStatusAfterStart(ProfilePtr profile)
{
    // Each start gets a new number. If start 2 replaces start 1, the older task compares 1 with 2
    // after its sleep and ends without reporting a status.
    m_statusPollTask = ++m_lastStatusPollTask;
    // Replacing the previous cancellation ends the previous task's sleep.
    m_statusPollCancellation = std::make_unique<SleepCancellation>();
    runStatusPoll(*m_statusPollTask, std::move(profile), m_statusPollCancellation.get());
}

// `cancellation` lives as long as this task is the controller's current one.
QCoro::Task<> DashboardViewModel::runStatusPoll(
    quint64 pollTask, ProfilePtr profile, SleepCancellation *cancellation)
{
    QPointer<DashboardViewModel> self(this);
    Clock &clock = m_clock;
    // The delays add up: the checks come about 1, 4, 12 and 27 seconds after the start. They go
    // through updateStatus() like the signal does, so a change that was not signalled is still
    // picked up.
    for (const int delaySeconds : kStatusCheckDelaysSeconds) {
        if (!self || self->m_statusPollTask != pollTask) {
            co_return;
        }
        if (!co_await clock.sleep(std::chrono::seconds(delaySeconds), cancellation)) {
            co_return; // stopped, replaced by a new start, or the controller went away
        }
        if (!self || self->m_statusPollTask != pollTask) {
            co_return;
        }
        const VpnConnection *connection = profile->connection();
        const int rawStatus = connection->status();
        ConsoleLog::line(
            QStringLiteral("VPN delayed status check. delaySeconds=%1 rawStatus=%2 title=%3")
                .arg(delaySeconds)
                .arg(rawStatus)
                .arg(statusTitle(rawStatus)));
        updateStatus(connection->status());
    }
}

void DashboardViewModel::completeVpnStartupTrace(const QString &status)
{
    // The first status that settles the attempt wins; later ones find no trace. With a start at
    // 12000 ms and a connection at 14500 ms, startup_ms is 2500.
    if (!m_vpnStartupTrace) {
        return;
    }
    m_vpnStartupTrace->putAttribute(QStringLiteral("status"), status);
    m_vpnStartupTrace->putMetric(QStringLiteral("startup_ms"),
        m_telemetry.clock.elapsedMs() - m_vpnStartupTrace->startedAtMs());
    m_vpnStartupTrace->stop();
    m_vpnStartupTrace.reset();
}

void DashboardViewModel::startVpnSessionTraceIfNeeded()
{
    // Without a chosen server there is no session trace. That is the case for a tunnel that
    // loadManager() finds already up before any startConnection().
    if (m_vpnSessionTrace || !m_activeServer) {
        return;
    }
    m_vpnSessionTrace = makeTrace(QStringLiteral("vpn_session"), m_activeServer);
}

void DashboardViewModel::stopVpnSessionTrace(const QString &reason)
{
    if (!m_vpnSessionTrace) {
        return;
    }
    m_vpnSessionTrace->putAttribute(QStringLiteral("stop_reason"), reason);
    m_vpnSessionTrace->putMetric(QStringLiteral("duration_ms"),
        m_telemetry.clock.elapsedMs() - m_vpnSessionTrace->startedAtMs());
    m_vpnSessionTrace->stop();
    m_vpnSessionTrace.reset();
}

// Returns true when a query was sent, in which case an open session trace has been handed over to
// wait for the answer. On false the caller still has to stop the trace itself.
bool DashboardViewModel::fetchLastDisconnectErrorIfNeeded(const QString &endingStatus)
{
    if (!m_shouldFetchDisconnectError || !m_hasObservedStartTransition || !m_manager
        || !m_manager->connection()) {
        return false;
    }
    // Both conditions are used up before asking, so a repeated disconnected status from the signal
    // or a delayed check does not send a second query for the same start.
    m_shouldFetchDisconnectError = false;
    m_hasObservedStartTransition = false;
    const quint64 check = ++m_lastDisconnectCheck;
    if (m_vpnSessionTrace) {
        // Measured now, sent on the answer.
        finishEndingSessionTrace();
        m_vpnSessionTrace->putAttribute(QStringLiteral("stop_reason"), endingStatus);
        // The drop itself ends the measurement. For a session started at 10000 ms and dropped at
        // 70000 ms, an answer at 73000 ms still gives a duration of 60000 ms.
        m_endingSessionTraceEndedAtMs = m_telemetry.clock.elapsedMs();
        m_endingSessionTrace = std::move(m_vpnSessionTrace);
        m_endingSessionTraceCheck = check;
        m_endingSessionTraceAnswered = std::make_unique<SleepCancellation>();
        limitEndingSessionTrace(m_endingSessionTraceAnswered.get());
    }
    handleLastDisconnectError(m_manager, check, m_connectGeneration);
    return true;
}

// A platform that never answers cannot hold the trace open: it is sent without the reason once
// the limit is up. `answered` lives until the trace is sent.
QCoro::Task<> DashboardViewModel::limitEndingSessionTrace(SleepCancellation *answered)
{
    QPointer<DashboardViewModel> self(this);
    // Sending the trace destroys the cancellation and so ends this sleep early. The limit of one
    // trace therefore cannot cut short the wait of the next.
    if (!co_await m_clock.sleep(kLastDisconnectAnswerLimit, answered) || !self) {
        co_return;
    }
    self->finishEndingSessionTrace();
}

// Called on the answer, at the time limit, when another trace needs the slot, and on destruction.
// Whichever comes first sends the trace and empties the slot, so the later calls send nothing.
void DashboardViewModel::finishEndingSessionTrace()
{
    if (m_endingSessionTrace) {
        m_endingSessionTrace->putMetric(QStringLiteral("duration_ms"),
            m_endingSessionTraceEndedAtMs - m_endingSessionTrace->startedAtMs());
        m_endingSessionTrace->stopAsOf(m_endingSessionTraceEndedAtMs);
        m_endingSessionTrace.reset();
    }
    m_endingSessionTraceAnswered.reset();
}

QCoro::Task<> DashboardViewModel::handleLastDisconnectError(
    ProfilePtr profile, quint64 check, quint64 connect)
{
    QPointer<DashboardViewModel> self(this);
    const std::optional<PlatformError> error
        = co_await profile->connection()->fetchLastDisconnectError();
    if (!self) {
        co_return;
    }
    // The answer may come after the time limit or after a later session has taken the slot. If
    // check 1 answers while the slot belongs to check 2, that trace is left untouched, but the
    // error is still logged and examined below.
    const bool ownTrace = m_endingSessionTrace && m_endingSessionTraceCheck == check;
    if (!error) {
        if (ownTrace) {
            finishEndingSessionTrace();
        }
        ConsoleLog::line(QStringLiteral("VPN last disconnect error unavailable."));
        co_return;
    }
    if (ownTrace) {
        m_endingSessionTrace->putAttribute(
            QStringLiteral("disconnect_error_code"), errorCode(*error));
        finishEndingSessionTrace();
    }
    logVpnError(QStringLiteral("last disconnect"), *error);
    // A missing provider is the one reason that calls for removing profiles; other errors end with
    // the log entry.
    if (!VpnErrors::isConnectionError(*error, VpnErrors::ConnectionCode::providerMissing)) {
        co_return;
    }
    // The removals would take away the profile that a connect made since has saved (and stop
    // its tunnel); and one recovery at a time is enough.
    if (connect != m_connectGeneration || m_connectRunning || m_recoveryRunning) {
        ConsoleLog::line(QStringLiteral(
            "VPN stale manager removal skipped: a newer connect or removal is under way."));
        co_return;
    }
    removeStaleManagersAfterProviderMissing();
}
