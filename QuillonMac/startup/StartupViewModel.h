#pragma once

#include "backend/FirebaseServiceError.h"
#include "platform/Result.h"
#include "startup/StartupState.h"
#include "telemetry/TraceSession.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

class SleepCancellation;

class BackendGateway;
class Clock;
class CrashReporter;
class SecureItemStore;
class SessionStore;
class UuidGenerator;

// Decides what the main window shows: cache first, backend second.
//
// A usable cached session is shown at once and then verified against the backend in the
// background; a background verification whose device request fails is tried again every 60
// seconds for as long as the state stays `ready`. Without a cached session the user sees
// `checking` while the foreground attempt runs, and `configurationLoadFailed` when it fails.
//
// Ownership: the collaborators handed to the constructor are borrowed and must outlive the
// controller (the wiring owns them for the whole run). The tasks started here may outlive the
// controller: each one holds it only through a guarded pointer that it checks after every
// resume, and ends at once, touching nothing, when the controller is gone. A pending background
// retry therefore finds no controller after its wait and ends; a verification that was running
// when the controller was destroyed ends at its next resume. The view gives the controller up
// with release() instead, which lets the running work end first.
//
// The public face below is what the root view relies on; the startup subsystem owns the rest.
class StartupViewModel : public QObject {
    Q_OBJECT

public:
    StartupViewModel(BackendGateway &gateway, SessionStore &sessionStore,
        SecureItemStore &secureItems, UuidGenerator &uuids, Telemetry telemetry,
        CrashReporter &crashReporter, Clock &clock, QObject *parent = nullptr);
    ~StartupViewModel() override;

    const StartupState &state() const { return m_state; }

    // Both return at once; the work runs on the main thread.
    void load();
    void retry();

    // Gives the controller up, as its view does when the window closes. An attempt or a
    // verification that runs keeps it alive until it ends, so that what arrives is still saved
    // and reported; then it deletes itself (at the latest when the application quits). A pending
    // background retry does not keep it: the retry is dropped.
    static void release(std::unique_ptr<StartupViewModel> controller);

signals:
    // Emitted on every assignment of the state, also when the value did not change.
    void stateChanged();

private:
    // How a device request ended when it did not fail.
    enum class DeviceAnswer {
        handled, // an activation arrived and the server list step ran to its end
        noIdentity, // the answer held no usable VPN identity; nothing was saved
    };
    using AttemptResult = Result<DeviceAnswer, BackendFailure>;

    // Counts an attempt or a verification as running for as long as it lives.
    class RunningWork;
    void workEnded();

    void setState(StartupState state);
    void openStartupTrace(const TraceAttributes &attributes);
    void stopStartupTrace(const QString &status);
    bool startCachedSessionIfAvailable();
    QString deviceId();

    QCoro::Task<> loadProtectedSessionBlocking();
    void verifyAndRefreshInBackground();
    QCoro::Task<> runBackgroundVerification();
    QCoro::Task<AttemptResult> loadActivationAndServers(QString deviceId, bool showConfigError);

    void handleForegroundFailure(const BackendFailure &failure);
    void handleMissingIdentity(bool showConfigError);
    void scheduleBackgroundRetry();
    void cancelBackgroundRetry();
    QCoro::Task<> runBackgroundRetry(quint64 generation, SleepCancellation *cancellation);
    void recordDiagnosticError(const QString &name, const QString &message);

    BackendGateway &m_gateway;
    SessionStore &m_sessionStore;
    SecureItemStore &m_secureItems;
    UuidGenerator &m_uuids;
    Telemetry m_telemetry;
    CrashReporter &m_crashReporter;
    Clock &m_clock;

    StartupState m_state = StartupState::checking();
    // The trace of the current startup attempt; null once it has been stopped.
    std::unique_ptr<TraceSession> m_startupTrace;
    // The single pending background retry. QCoro cannot cancel a suspended coroutine, so a retry
    // is cancelled by moving the generation on: the sleeping task sees on waking that it is no
    // longer current and ends without doing anything.
    bool m_backgroundRetryPending = false;
    quint64 m_backgroundRetryGeneration = 0;
    // Ends the pending retry's wait when it is cancelled or the controller goes away.
    std::unique_ptr<SleepCancellation> m_backgroundRetryCancellation;
    // Attempts and verifications running now, and whether the view has given the controller up.
    int m_runningWork = 0;
    bool m_released = false;
};
