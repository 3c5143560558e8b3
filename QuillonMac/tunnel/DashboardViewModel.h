#pragma once

#include "model/DeviceActivation.h"
#include "model/VpnServer.h"
#include "platform/PlatformError.h"
#include "platform/Result.h"
#include "platform/VpnProfile.h"
#include "telemetry/TraceSession.h"
#include "tunnel/VpnConnectionStatus.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

class Clock;
class CrashReporter;
class SleepCancellation;
class VpnPreferences;

// The connection controller: one for the whole run. Finds the saved VPN profile, starts and stops
// the tunnel and publishes its status. Callers start when the status is `disconnected` and stop
// otherwise.
//
// The public face below is what the screens and the menu-bar item rely on; the tunnel subsystem
// owns the rest.
class DashboardViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(VpnConnectionStatus vpnStatus READ vpnStatus NOTIFY vpnStatusChanged)

public:
    DashboardViewModel(VpnPreferences &preferences, Telemetry telemetry,
        CrashReporter &crashReporter, Clock &clock, QObject *parent = nullptr);
    ~DashboardViewModel() override;

    VpnConnectionStatus vpnStatus() const { return m_vpnStatus; }

    // Each returns at once; the work runs on the main thread.
    void prepare();
    void startConnection(const VpnServer &server, const DeviceActivation &activation);
    void stopConnection();

    // The name of the server the tunnel runs (or last ran) for: the one this run started it
    // with, else the one in the saved profile (a tunnel found running); empty when unknown.
    QString connectionServerName() const;

signals:
    // Emitted on every assignment of the status, also when the value did not change.
    void vpnStatusChanged(VpnConnectionStatus status);
    // The tunnel is being stopped on request (the switch or the menu), before the status says so.
    void stopRequested();

private:
    using ProfilePtr = std::shared_ptr<VpnProfile>;

    // The saved profile: finding, configuring and removing it.
    QCoro::Task<Result<ProfilePtr, PlatformError>> existingManager(); // null when none
    QCoro::Task<Result<VpnProfileList, PlatformError>> allManagers();
    QCoro::Task<Result<ProfilePtr, PlatformError>> configuredManager(
        VpnServer server, DeviceActivation activation);
    QCoro::Task<std::optional<PlatformError>> removeManager(ProfilePtr profile);
    QCoro::Task<std::optional<PlatformError>> removeExistingManagers();
    QCoro::Task<> removeStaleManagersAfterProviderMissing();
    void logVpnError(const QString &operation, const PlatformError &error);
    bool isOwnProfile(const VpnProfile &profile) const;
    bool isStaleProfile(const VpnProfile &profile) const;

    // The status: lookup, connect, observation, delayed checks and traces.
    QCoro::Task<> loadManager();
    QCoro::Task<> runConnect();
    void failStart(const PlatformError &error);
    void observeStatus();
    void updateStatus(int rawStatus);
    void pollStatusAfterStart(ProfilePtr profile);
    QCoro::Task<> runStatusPoll(
        quint64 pollTask, ProfilePtr profile, SleepCancellation *cancellation);
    void completeVpnStartupTrace(const QString &status);
    void startVpnSessionTraceIfNeeded();
    void stopVpnSessionTrace(const QString &reason);
    bool fetchLastDisconnectErrorIfNeeded(const QString &endingStatus);
    QCoro::Task<> handleLastDisconnectError(ProfilePtr profile, quint64 check, quint64 connect);
    QCoro::Task<> limitEndingSessionTrace(SleepCancellation *answered);
    void finishEndingSessionTrace();
    void setVpnStatus(VpnConnectionStatus status);
    std::unique_ptr<TraceSession> makeTrace(
        const QString &name, const std::optional<VpnServer> &server = std::nullopt) const;

    // A connect request the connect task has not taken yet.
    struct ConnectRequest {
        VpnServer server;
        DeviceActivation activation;
    };

    VpnPreferences &m_preferences;
    Telemetry m_telemetry;
    CrashReporter &m_crashReporter;
    Clock &m_clock;

    VpnConnectionStatus m_vpnStatus = VpnConnectionStatus::disconnected;
    const QString m_providerBundleIdentifier;
    QMetaObject::Connection m_statusObserver;
    ProfilePtr m_manager;
    // The running delayed-check task, by number; a task whose number is no longer here ends at
    // its next step.
    std::optional<quint64> m_statusPollTask;
    quint64 m_lastStatusPollTask = 0;
    bool m_shouldFetchDisconnectError = false;
    bool m_hasObservedStartTransition = false;
    std::optional<VpnServer> m_activeServer;
    std::unique_ptr<TraceSession> m_vpnStartupTrace;
    std::unique_ptr<TraceSession> m_vpnSessionTrace;

    // One connect task at a time: a request while it runs waits here for its next step, and a
    // stop while it runs is honoured when its running step ends.
    std::optional<ConnectRequest> m_connectRequest;
    bool m_connectRunning = false;
    bool m_stopRequested = false;
    // Counts the connect requests, so that a recovery can tell whether a newer connect began.
    quint64 m_connectGeneration = 0;
    // One provider-missing recovery at a time; connect requests wait until it ends.
    bool m_recoveryRunning = false;
    // Ends the sleeps of the running delayed-check task.
    std::unique_ptr<SleepCancellation> m_statusPollCancellation;
    // The session trace of a dropped connection, kept open (at most for a bounded time) until the
    // platform says why the connection ended.
    std::unique_ptr<TraceSession> m_endingSessionTrace;
    std::unique_ptr<SleepCancellation> m_endingSessionTraceAnswered;
    quint64 m_endingSessionTraceCheck = 0;
    qint64 m_endingSessionTraceEndedAtMs = 0; // when the connection dropped
    quint64 m_lastDisconnectCheck = 0;
};
