#include "startup/StartupViewModel.h"

#include "backend/BackendGateway.h"
#include "platform/Clock.h"
#include "platform/ConsoleLog.h"
#include "platform/CrashReporter.h"
#include "startup/DeviceIdentity.h"
#include "startup/SessionStore.h"
#include "telemetry/PerformanceMonitor.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <chrono>
#include <exception>

namespace {

Q_LOGGING_CATEGORY(lcStartupController, "quillon.startup")

constexpr std::chrono::milliseconds kBackgroundRetryDelay = std::chrono::seconds(60);

const QString kStartupTraceName = QStringLiteral("startup_protected_session");
const QString kLoadServersTraceName = QStringLiteral("startup_load_servers");
const QString kStatusKey = QStringLiteral("status");

// A failure that escaped a task as an exception, in the shape every other failure has.
PlatformError unexpectedFailure(const std::exception_ptr &exception)
{
    QString what = QStringLiteral("unknown exception");
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        what = QString::fromLocal8Bit(e.what());
    } catch (...) { }
    return PlatformError(QStringLiteral("QuillonIos.Startup"), 1,
        QStringLiteral("Unexpected failure: %1").arg(what));
}

} // namespace

StartupViewModel::StartupViewModel(BackendGateway &gateway, SessionStore &sessionStore,
    SecureItemStore &secureItems, UuidGenerator &uuids, Telemetry telemetry,
    CrashReporter &crashReporter, Clock &clock, QObject *parent)
    : QObject(parent), m_gateway(gateway), m_sessionStore(sessionStore), m_secureItems(secureItems),
      m_uuids(uuids), m_telemetry(telemetry), m_crashReporter(crashReporter), m_clock(clock)
{ }

// Tasks still suspended hold the controller only through guarded pointers (see the class
// comment), so nothing needs to be cancelled here. A running startup trace is dropped unsent.
StartupViewModel::~StartupViewModel()
{
    m_backgroundRetryCancellation.reset(); // the pending retry ends with the controller
}

class StartupViewModel::RunningWork {
public:
    explicit RunningWork(StartupViewModel *controller) : m_controller(controller)
    {
        ++controller->m_runningWork;
    }
    ~RunningWork()
    {
        if (m_controller) {
            m_controller->workEnded();
        }
    }
    RunningWork(const RunningWork &) = delete;
    RunningWork &operator=(const RunningWork &) = delete;

private:
    QPointer<StartupViewModel> m_controller;
};

void StartupViewModel::workEnded()
{
    if (--m_runningWork == 0 && m_released) {
        deleteLater();
    }
}

void StartupViewModel::release(std::unique_ptr<StartupViewModel> controller)
{
    if (!controller) {
        return;
    }
    controller->cancelBackgroundRetry();
    if (controller->m_runningWork == 0) {
        return; // nothing runs: it goes now
    }
    controller->m_released = true;
    StartupViewModel *running = controller.release();
    if (QCoreApplication *application = QCoreApplication::instance()) {
        // Its collaborators go when the application ends; it must not outlive them.
        connect(application, &QCoreApplication::aboutToQuit, running, &QObject::deleteLater);
    }
}

void StartupViewModel::load()
{
    if (m_startupTrace) {
        m_startupTrace->stop();
        m_startupTrace.reset();
    }
    openStartupTrace({});

    if (startCachedSessionIfAvailable()) {
        if (m_startupTrace) {
            m_startupTrace->putAttribute(QStringLiteral("startup_source"), QStringLiteral("cache"));
        }
        stopStartupTrace(QStringLiteral("ready_from_cache"));
        verifyAndRefreshInBackground();
        return;
    }
    loadProtectedSessionBlocking();
}

void StartupViewModel::retry()
{
    setState(StartupState::checking());
    if (m_startupTrace) {
        m_startupTrace->stop();
        m_startupTrace.reset();
    }
    openStartupTrace({ { QStringLiteral("startup_source"), QStringLiteral("retry") } });
    // The cache is not consulted: the user asked for the backend.
    loadProtectedSessionBlocking();
}

void StartupViewModel::setState(StartupState state)
{
    m_state = std::move(state);
    emit stateChanged();
}

void StartupViewModel::openStartupTrace(const TraceAttributes &attributes)
{
    m_startupTrace = std::make_unique<TraceSession>(
        m_telemetry.analytics, m_telemetry.clock, kStartupTraceName, attributes);
}

void StartupViewModel::stopStartupTrace(const QString &status)
{
    if (m_startupTrace) {
        // Taken out first, so that a trace is never stopped twice.
        const std::unique_ptr<TraceSession> trace = std::move(m_startupTrace);
        trace->putAttribute(kStatusKey, status);
        trace->stop();
    }
}

bool StartupViewModel::startCachedSessionIfAvailable()
{
    const std::optional<DeviceActivation> activation = m_sessionStore.loadActivation();
    if (!activation) {
        return false;
    }
    const QList<VpnServer> servers = m_sessionStore.loadServers();
    m_sessionStore.clearSelectedServerIfMissing(servers);
    const std::optional<VpnServer> selected = m_sessionStore.selectedServer(*activation, servers);
    if (!selected) {
        return false;
    }
    setState(StartupState::ready(StartupSession { *activation, servers, *selected }));
    return true;
}

QString StartupViewModel::deviceId()
{
    return DeviceIdentity::deviceId(m_secureItems, m_uuids);
}

QCoro::Task<> StartupViewModel::loadProtectedSessionBlocking()
{
    const QPointer<StartupViewModel> self(this);
    const RunningWork running(this);
    try {
        const QString id = deviceId();
        co_await m_gateway.activateCachedRemoteConfig();
        if (!self) {
            co_return;
        }
        co_await m_gateway.fetchRemoteConfig();
        if (!self) {
            co_return;
        }
        const AttemptResult result = co_await loadActivationAndServers(id, true);
        if (!self) {
            co_return;
        }
        if (!result.ok()) {
            handleForegroundFailure(result.error());
        } else if (result.value() == DeviceAnswer::noIdentity) {
            handleMissingIdentity(true);
        }
    } catch (...) {
        const PlatformError error = unexpectedFailure(std::current_exception());
        qCWarning(lcStartupController)
            << "Foreground attempt ended by" << error.localizedDescription;
        if (self) {
            handleForegroundFailure(error);
        }
    }
}

void StartupViewModel::verifyAndRefreshInBackground()
{
    runBackgroundVerification();
}

QCoro::Task<> StartupViewModel::runBackgroundVerification()
{
    const QPointer<StartupViewModel> self(this);
    const RunningWork running(this);
    try {
        const QString id = deviceId();
        co_await m_gateway.activateCachedRemoteConfig();
        if (!self) {
            co_return;
        }
        co_await m_gateway.fetchRemoteConfig();
        if (!self) {
            co_return;
        }
        const AttemptResult result = co_await loadActivationAndServers(id, false);
        if (!self) {
            co_return;
        }
        if (!result.ok()) {
            // Nothing is shown: the cached session stays on screen until a later round succeeds.
            qCInfo(lcStartupController) << "Background verification failed; retrying in 60 s";
            m_crashReporter.recordError(asPlatformError(result.error()));
            scheduleBackgroundRetry();
        } else if (result.value() == DeviceAnswer::noIdentity) {
            handleMissingIdentity(false);
        } else {
            cancelBackgroundRetry();
        }
    } catch (...) {
        const PlatformError error = unexpectedFailure(std::current_exception());
        qCWarning(lcStartupController)
            << "Background verification ended by" << error.localizedDescription;
        if (self) {
            m_crashReporter.recordError(error);
            scheduleBackgroundRetry();
        }
    }
}

QCoro::Task<StartupViewModel::AttemptResult> StartupViewModel::loadActivationAndServers(
    QString deviceId, bool showConfigError)
{
    const QPointer<StartupViewModel> self(this);

    auto answer = co_await m_gateway.getDeviceActivation(deviceId);
    if (!self) {
        co_return DeviceAnswer::handled; // the caller sees the controller gone and stops
    }
    if (!answer.ok()) {
        co_return answer.error();
    }
    if (!answer.value()) {
        co_return DeviceAnswer::noIdentity;
    }
    const DeviceActivation activation = *answer.value();
    // Saved before the server list is asked for, so that a failing list still leaves the fresh
    // identity for the cache.
    m_sessionStore.saveActivation(activation);

    const TraceAttributes serversTraceAttributes { { QStringLiteral("show_config_error"),
        showConfigError ? QStringLiteral("true") : QStringLiteral("false") } };
    TraceSession serversTrace(
        m_telemetry.analytics, m_telemetry.clock, kLoadServersTraceName, serversTraceAttributes);

    auto servers = co_await m_gateway.getVpnServers();
    if (!self) {
        co_return DeviceAnswer::handled;
    }

    if (servers.ok()) {
        const QList<VpnServer> &list = servers.value();
        m_sessionStore.clearSelectedServerIfMissing(list);
        const std::optional<VpnServer> selected = m_sessionStore.selectedServer(activation, list);
        QString status;
        if (!selected) {
            // An empty list: nothing to show and nothing worth caching. In the background the
            // session on screen stays as it is.
            if (showConfigError) {
                setState(StartupState::configurationLoadFailed());
            }
            status = QStringLiteral("session_unavailable");
        } else {
            m_sessionStore.saveServers(list);
            setState(StartupState::ready(StartupSession { activation, list, *selected }));
            status = QStringLiteral("ready");
        }
        serversTrace.putAttribute(kStatusKey, status);
        serversTrace.putMetric(QStringLiteral("server_count"), list.size());
        serversTrace.stop();
        stopStartupTrace(status);
        co_return DeviceAnswer::handled;
    }

    const BackendFailure &failure = servers.error();
    m_crashReporter.recordError(asPlatformError(failure));
    serversTrace.putAttribute(kStatusKey, QStringLiteral("failed"));
    serversTrace.putAttribute(QStringLiteral("error_code"),
        PerformanceMonitor::normalizedErrorCode(localizedDescription(failure)));
    serversTrace.stop();

    // In the background the cached servers are shown again, now with the activation just saved.
    if (showConfigError || !startCachedSessionIfAvailable()) {
        setState(StartupState::configurationLoadFailed());
        stopStartupTrace(QStringLiteral("config_load_failed"));
    }
    co_return DeviceAnswer::handled;
}

void StartupViewModel::handleForegroundFailure(const BackendFailure &failure)
{
    QString status;
    if (const auto *own = std::get_if<FirebaseServiceError>(&failure)) {
        if (own->kind == FirebaseServiceError::Kind::invalidResponse) {
            ConsoleLog::line(QStringLiteral("Startup response invalid: %1").arg(own->message));
            recordDiagnosticError(QStringLiteral("Startup response invalid"), own->message);
            status = QStringLiteral("invalid_response");
        } else {
            const QString detail
                = QStringLiteral("code=%1 message=%2").arg(own->code, own->message);
            ConsoleLog::line(QStringLiteral("Startup callable failed ") + detail);
            recordDiagnosticError(QStringLiteral("Startup callable failed"), detail);
            status = QStringLiteral("callable_failed");
        }
    } else {
        m_crashReporter.recordError(asPlatformError(failure));
        ConsoleLog::line(QStringLiteral("Startup failed: %1").arg(localizedDescription(failure)));
        status = QStringLiteral("failed");
    }
    setState(StartupState::configurationLoadFailed());
    stopStartupTrace(status);
}

// A device answer without a usable VPN identity leaves nothing to connect with, yet it is not a
// broken backend either: the backend may issue the identity later. In the foreground the user
// gets the failure screen, whose retry button asks again, and the startup trace says
// "session_unavailable". In the background the cached session stays on screen and the
// verification is tried again 60 seconds later, exactly as after a failed device request. The
// cached activation is kept in both cases.
void StartupViewModel::handleMissingIdentity(bool showConfigError)
{
    ConsoleLog::line(
        QStringLiteral("Startup session unavailable: no VPN identity for this device"));
    recordDiagnosticError(QStringLiteral("Startup session unavailable"),
        QStringLiteral("device answer without a usable vpnUserId"));
    if (showConfigError) {
        setState(StartupState::configurationLoadFailed());
        stopStartupTrace(QStringLiteral("session_unavailable"));
    } else {
        scheduleBackgroundRetry();
    }
}

void StartupViewModel::scheduleBackgroundRetry()
{
    if (m_released) {
        return; // nobody would see it: the view has given the controller up
    }
    if (m_backgroundRetryPending) {
        return; // at most one retry is pending at any time
    }
    m_backgroundRetryPending = true;
    m_backgroundRetryCancellation = std::make_unique<SleepCancellation>();
    runBackgroundRetry(++m_backgroundRetryGeneration, m_backgroundRetryCancellation.get());
}

void StartupViewModel::cancelBackgroundRetry()
{
    if (m_backgroundRetryPending) {
        m_backgroundRetryPending = false;
        ++m_backgroundRetryGeneration;
        m_backgroundRetryCancellation.reset();
    }
}

// Holds the controller only weakly: a controller destroyed during the wait is not kept alive.
QCoro::Task<> StartupViewModel::runBackgroundRetry(
    quint64 generation, SleepCancellation *cancellation)
{
    const QPointer<StartupViewModel> self(this);
    try {
        if (!co_await m_clock.sleep(kBackgroundRetryDelay, cancellation)) {
            co_return; // cancelled by a successful refresh, or the controller is going away
        }
        if (!self || generation != m_backgroundRetryGeneration) {
            co_return; // the controller is gone, or a successful refresh cancelled this retry
        }
        m_backgroundRetryPending = false;
        if (m_state.isReady()) {
            verifyAndRefreshInBackground();
        }
    } catch (...) {
        qCWarning(lcStartupController)
            << "Background retry ended by"
            << unexpectedFailure(std::current_exception()).localizedDescription;
        if (self && generation == m_backgroundRetryGeneration) {
            m_backgroundRetryPending = false;
        }
    }
}

void StartupViewModel::recordDiagnosticError(const QString &name, const QString &message)
{
    m_crashReporter.recordError(PlatformError(QStringLiteral("QuillonIos.Startup"), 1, name,
        { { QStringLiteral("NSLocalizedDescription"), name },
            { QStringLiteral("message"), message } }));
}
