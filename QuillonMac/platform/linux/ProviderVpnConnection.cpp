#include "platform/linux/ProviderVpnConnection.h"

#include "BuildSettings.h"
#include "platform/VpnErrors.h"
#include "platform/linux/PeerCredentials.h"
#include "platform/linux/UserPaths.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcTunnelConnection, "quillon.platform.tunnel")

using namespace std::chrono_literals;
using TunnelProviderMessages::Message;

constexpr auto kRetryInterval = 50ms;

PlatformError providerFailed(const QString &description)
{
    return VpnErrors::connectionError(VpnErrors::ConnectionCode::providerFailed, description);
}

bool isActive(int rawStatus)
{
    return rawStatus == VpnRawStatus::connecting || rawStatus == VpnRawStatus::connected
        || rawStatus == VpnRawStatus::reasserting;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TunnelProviderSetup TunnelProviderSetup::standard()
{
    TunnelProviderSetup setup;
    setup.runtimeDir = UserPaths::runtimeDir();
    setup.providerDirs = {
        QCoreApplication::applicationDirPath(),
        QLatin1String(BuildSettings::installLibexecDir) + QLatin1Char('/')
            + QLatin1String(BuildSettings::applicationId),
    };
    return setup;
}

QString TunnelProviderSetup::socketPath(const QString &profileIdentifier) const
{
    return runtimeDir + QStringLiteral("/tunnel-") + profileIdentifier + QStringLiteral(".sock");
}

QString TunnelProviderSetup::logPath(const QString &profileIdentifier) const
{
    return runtimeDir + QStringLiteral("/tunnel-") + profileIdentifier + QStringLiteral(".log");
}

QString TunnelProviderSetup::locateProvider(const QString &bundleIdentifier) const
{
    // The identifier comes from the saved profile: it may name a file, never a path.
    static const QRegularExpression bundleName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    if (!bundleName.match(bundleIdentifier).hasMatch()
        || bundleIdentifier.contains(QLatin1String(".."))) {
        return {};
    }
    for (const QString &dir : providerDirs) {
        const QFileInfo candidate(dir + QLatin1Char('/') + bundleIdentifier);
        if (!dir.isEmpty() && candidate.isFile() && candidate.isExecutable()) {
            return candidate.absoluteFilePath();
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------

namespace {

// Every connection object of this run (all live on the main thread).
QList<ProviderVpnConnection *> &liveConnections()
{
    static QList<ProviderVpnConnection *> connections;
    return connections;
}

} // namespace

ProviderVpnConnection::ProviderVpnConnection(const VpnProfile &profile, TunnelProviderSetup setup)
    : m_profile(profile), m_setup(std::move(setup)),
      m_status(profile.identifier ? VpnRawStatus::disconnected : VpnRawStatus::invalid)
{
    liveConnections().append(this);
    m_retryTimer.setSingleShot(true);
    m_startDeadline.setSingleShot(true);
    m_stopDeadline.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &ProviderVpnConnection::openSocket);
    connect(&m_startDeadline, &QTimer::timeout, this, [this] {
        qCWarning(lcTunnelConnection) << "the tunnel provider did not connect in time";
        send(TunnelProviderMessages::stopMessage());
        endTunnel(
            providerFailed(QStringLiteral("The tunnel provider did not connect in time.")), true);
    });
    connect(&m_stopDeadline, &QTimer::timeout, this, [this] {
        qCWarning(lcTunnelConnection) << "the tunnel provider did not stop in time";
        if (m_startAfterEnd) {
            if (m_launchedProvider >= 0) {
                // The provider that does not end is this object's own: it goes, and a new one
                // takes the start that waited for it.
                killLaunchedProvider();
                launchAfterEnd();
                return;
            }
            // Launched by another object or another run: the start that waited for it fails.
            endTunnel(
                providerFailed(QStringLiteral("The tunnel provider did not stop in time.")), false);
            return;
        }
        endTunnel(std::nullopt, true);
    });
}

ProviderVpnConnection::~ProviderVpnConnection()
{
    liveConnections().removeOne(this);
    // The tunnel goes on without this object; only the socket closes.
    detach();
    forgetLaunchedProvider();
}

VpnProfile::ConnectionFactory ProviderVpnConnection::factory(TunnelProviderSetup setup)
{
    return [setup](const VpnProfile &profile) -> std::unique_ptr<VpnConnection> {
        return std::make_unique<ProviderVpnConnection>(profile, setup);
    };
}

QString ProviderVpnConnection::storedIdentifier() const
{
    // Only a UUID names a socket, so that a hand-edited profile cannot point anywhere else.
    const QUuid uuid = m_profile.identifier ? QUuid::fromString(*m_profile.identifier) : QUuid();
    return uuid.isNull() ? QString() : uuid.toString(QUuid::WithoutBraces);
}

void ProviderVpnConnection::setStatus(int rawStatus)
{
    if (rawStatus == m_status) {
        return;
    }
    m_status = rawStatus;
    // Observers hear of it on a later turn, never inside the call that changed it.
    QMetaObject::invokeMethod(
        this, [this] { emit statusDidChange(); }, Qt::QueuedConnection);
}

QCoro::Task<> ProviderVpnConnection::followStoredProfile()
{
    const QString identifier = storedIdentifier();
    if (identifier.isEmpty()) {
        detach();
        m_followed.clear();
        setStatus(VpnRawStatus::invalid);
        co_return;
    }
    if (identifier == m_followed && m_phase != Phase::idle) {
        co_return; // already following it
    }
    if (identifier != m_followed) {
        detach();
        m_followed = identifier;
        m_lastDisconnectError.reset();
    }
    m_phase = Phase::attaching;
    openSocket();
    if (m_phase == Phase::attaching) {
        QPointer<ProviderVpnConnection> self(this);
        co_await qCoro(this, &ProviderVpnConnection::attachSettled, m_setup.attachTimeout);
        if (self && m_phase == Phase::attaching) {
            qCWarning(lcTunnelConnection) << "a tunnel provider did not answer in time";
            detach();
            setStatus(VpnRawStatus::disconnected);
        }
    }
}

std::optional<PlatformError> ProviderVpnConnection::startTunnel()
{
    const QString identifier = storedIdentifier();
    if (identifier.isEmpty()) {
        return VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationInvalid,
            QStringLiteral("The VPN configuration is not saved."));
    }
    if (!m_profile.isEnabled) {
        return VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationDisabled,
            QStringLiteral("The VPN configuration is disabled."));
    }
    const TunnelProviderProtocol *protocol = m_profile.tunnelProviderProtocol();
    if (!protocol || !protocol->providerBundleIdentifier) {
        return VpnErrors::preferencesError(VpnErrors::PreferencesCode::configurationInvalid,
            QStringLiteral("The VPN configuration has no tunnel provider."));
    }
    if (identifier != m_followed) {
        detach();
        m_followed = identifier;
    }
    const TunnelProviderMessages::ProviderProfile profile { identifier,
        *protocol->providerBundleIdentifier, protocol->serverAddress.value_or(QString()),
        protocol->providerConfiguration };

    if (m_phase == Phase::running
        && (m_startAfterEnd || m_stopRequested || m_status == VpnRawStatus::disconnecting)) {
        // The provider is winding the tunnel down and would drop a start, and a new provider
        // finds this one still serving the socket: the start (the latest, when one waits
        // already) waits for its end, which the stop deadline bounds (the stop may have gone
        // through another object, whose deadline is not this one's).
        m_stopRequested = false;
        m_startAfterEnd = true;
        m_pendingStart = profile;
        m_lastDisconnectError.reset();
        if (!m_stopDeadline.isActive()) {
            m_stopDeadline.start(m_setup.stopTimeout);
        }
        setStatus(VpnRawStatus::connecting);
        return std::nullopt;
    }
    m_stopRequested = false;
    m_stopDeadline.stop();
    if (m_phase == Phase::launching) {
        m_pendingStart = profile; // the provider is on its way; it gets the latest profile
        return std::nullopt;
    }
    if (m_phase == Phase::running && isActive(m_status)) {
        // The provider runs this tunnel already: it takes the profile again and restarts only
        // when the profile changed.
        send(TunnelProviderMessages::startMessage(profile));
        return std::nullopt;
    }
    // Nothing runs (a provider that has ended closed its socket already).
    detach();
    m_lastDisconnectError.reset();
    m_pendingStart = profile;
    setStatus(VpnRawStatus::connecting);
    launch();
    return std::nullopt;
}

void ProviderVpnConnection::launchAfterEnd()
{
    m_stopDeadline.stop();
    std::optional<TunnelProviderMessages::ProviderProfile> start = std::move(m_pendingStart);
    detach();
    m_pendingStart = std::move(start);
    launch();
}

void ProviderVpnConnection::launch()
{
    forgetLaunchedProvider(); // an earlier provider is no longer this object's to end
    const QString bundleIdentifier = m_pendingStart->providerBundleIdentifier;
    const QString program = m_setup.locateProvider(bundleIdentifier);
    if (program.isEmpty()) {
        qCWarning(lcTunnelConnection)
            << "no tunnel provider named" << bundleIdentifier << "in" << m_setup.providerDirs;
        endTunnelLater(VpnErrors::connectionError(VpnErrors::ConnectionCode::providerMissing,
            QStringLiteral("The tunnel provider %1 is missing.").arg(bundleIdentifier)));
        return;
    }
    if (m_setup.runtimeDir.isEmpty()) {
        qCWarning(lcTunnelConnection) << "no private runtime folder for the tunnel provider";
        endTunnelLater(VpnErrors::connectionError(VpnErrors::ConnectionCode::configurationFailed,
            QStringLiteral("The tunnel has no runtime folder: the session has no private runtime "
                           "folder (XDG_RUNTIME_DIR).")));
        return;
    }
    if (!UserPaths::ensurePrivateDir(m_setup.runtimeDir)) {
        endTunnelLater(VpnErrors::connectionError(VpnErrors::ConnectionCode::configurationFailed,
            QStringLiteral("The tunnel's runtime folder could not be created.")));
        return;
    }
    // The profile goes over the socket, never on the command line, which other users can read.
    QProcess process;
    process.setProgram(program);
    process.setArguments({ QStringLiteral("--socket"), m_setup.socketPath(m_followed),
        QStringLiteral("--profile"), m_followed });
    process.setWorkingDirectory(m_setup.runtimeDir);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(m_setup.logPath(m_followed), QIODevice::Append);
    process.setStandardErrorFile(m_setup.logPath(m_followed), QIODevice::Append);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        qCWarning(lcTunnelConnection) << "the tunnel provider" << program << "did not start";
        endTunnelLater(VpnErrors::connectionError(VpnErrors::ConnectionCode::providerMissing,
            QStringLiteral("The tunnel provider %1 could not be started.").arg(bundleIdentifier)));
        return;
    }
    qCInfo(lcTunnelConnection) << "launched the tunnel provider, pid" << pid;
    // (glibc 2.36's pidfd wrappers lack C linkage in C++, so the calls go through syscall.)
    m_launchedProvider = int(::syscall(SYS_pidfd_open, pid_t(pid), 0U));
    if (m_launchedProvider < 0) {
        qCWarning(lcTunnelConnection)
            << "the launched tunnel provider cannot be ended if it hangs:" << std::strerror(errno);
    }
    m_phase = Phase::launching;
    m_launchClock.start();
    openSocket();
}

void ProviderVpnConnection::openSocket()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_reader = {};
    m_socket = new QLocalSocket(this);
    connect(m_socket, &QLocalSocket::connected, this, &ProviderVpnConnection::onConnected);
    connect(m_socket, &QLocalSocket::errorOccurred, this, &ProviderVpnConnection::onSocketError);
    connect(m_socket, &QLocalSocket::readyRead, this, &ProviderVpnConnection::onReadyRead);
    connect(m_socket, &QLocalSocket::disconnected, this, &ProviderVpnConnection::onDisconnected);
    m_socket->connectToServer(m_setup.socketPath(m_followed));
}

void ProviderVpnConnection::onConnected()
{
    if (!PeerCredentials::isSameUser(m_socket->socketDescriptor())) {
        qCWarning(lcTunnelConnection) << "refused a tunnel socket served by another user";
        endTunnel(
            providerFailed(QStringLiteral("The tunnel provider belongs to another user.")), false);
        return;
    }
    if (m_phase == Phase::awaitingLaunch) {
        m_retryTimer.stop();
        m_phase = Phase::attaching;
    }
    if (m_phase != Phase::launching) {
        return; // attaching: the provider's first status settles it
    }
    m_phase = Phase::running;
    attachIdleSiblings();
    if (m_stopRequested) {
        m_pendingStart.reset();
        send(TunnelProviderMessages::stopMessage());
        return;
    }
    send(TunnelProviderMessages::startMessage(*m_pendingStart));
    m_pendingStart.reset();
    m_startDeadline.start(m_setup.startTimeout);
}

void ProviderVpnConnection::attachIdleSiblings()
{
    for (ProviderVpnConnection *other : liveConnections()) {
        if (other != this
            && (other->m_phase == Phase::idle || other->m_phase == Phase::awaitingLaunch)
            && !other->m_followed.isEmpty() && other->m_followed == m_followed) {
            other->m_retryTimer.stop();
            other->m_phase = Phase::attaching;
            other->openSocket();
        }
    }
}

const ProviderVpnConnection *ProviderVpnConnection::launchingSibling() const
{
    for (const ProviderVpnConnection *other : liveConnections()) {
        if (other != this && other->m_phase == Phase::launching
            && other->m_followed == m_followed) {
            return other;
        }
    }
    return nullptr;
}

void ProviderVpnConnection::onSocketError()
{
    if (!m_socket || m_socket->state() == QLocalSocket::ConnectedState) {
        return; // a broken connection ends in disconnected()
    }
    switch (m_phase) {
    case Phase::attaching:
        noProviderServes();
        return;
    case Phase::awaitingLaunch:
    case Phase::launching:
        // The launched provider may not have opened its socket yet: look again, within the
        // launch's time.
        if (m_launchClock.elapsed() < m_setup.launchTimeout.count()) {
            m_retryTimer.start(kRetryInterval);
            return;
        }
        if (m_phase == Phase::awaitingLaunch) {
            settleWithoutProvider(); // the launch has failed; its object says why
            return;
        }
        qCWarning(lcTunnelConnection) << "the tunnel provider did not open its socket in time";
        endTunnel(m_stopRequested ? std::nullopt
                                  : std::optional(providerFailed(QStringLiteral(
                                      "The tunnel provider did not answer in time."))),
            true);
        return;
    case Phase::idle:
    case Phase::running:
        return;
    }
}

void ProviderVpnConnection::noProviderServes()
{
    if (const ProviderVpnConnection *launcher = launchingSibling()) {
        // Another object of this run has just launched the provider: the tunnel is on its way
        // (a stop through this object, or one the launcher holds already, reaches it once it
        // answers: the launcher may be gone by then). This object looks again until the
        // launch's own time is up, unless the launcher attaches it first.
        detach();
        m_phase = Phase::awaitingLaunch;
        m_launchClock = launcher->m_launchClock;
        if (launcher->m_stopRequested && !m_stopRequested) {
            m_stopRequested = true;
            m_stopDeadline.start(m_setup.stopTimeout);
        }
        setStatus(m_stopRequested ? VpnRawStatus::disconnecting : VpnRawStatus::connecting);
        m_retryTimer.start(kRetryInterval);
        emit attachSettled();
        return;
    }
    settleWithoutProvider();
    emit attachSettled();
}

void ProviderVpnConnection::settleWithoutProvider()
{
    // Its tunnel is down: there is nothing to stop either.
    detach();
    m_stopRequested = false;
    m_stopDeadline.stop();
    setStatus(VpnRawStatus::disconnected);
}

void ProviderVpnConnection::onReadyRead()
{
    if (!m_socket) {
        return;
    }
    const QLocalSocket *socket = m_socket;
    const std::optional<QList<Message>> messages = m_reader.append(m_socket->readAll());
    if (!messages) {
        qCWarning(lcTunnelConnection) << "the tunnel provider sent garbage";
        endTunnel(providerFailed(QStringLiteral("The tunnel provider sent an unreadable message.")),
            true);
        return;
    }
    for (const Message &message : *messages) {
        if (m_socket != socket) {
            return; // detached, or another provider's socket by now
        }
        handle(message);
    }
}

void ProviderVpnConnection::handle(const Message &message)
{
    if (message.type != Message::Type::status || message.status < VpnRawStatus::invalid
        || message.status > VpnRawStatus::disconnecting) {
        qCWarning(lcTunnelConnection) << "the tunnel provider sent an unexpected message";
        endTunnel(providerFailed(QStringLiteral("The tunnel provider sent an unexpected message.")),
            true);
        return;
    }
    if (m_phase == Phase::attaching) {
        m_phase = Phase::running;
        attachIdleSiblings();
        if (m_stopRequested) {
            send(TunnelProviderMessages::stopMessage());
        }
        // After a stop the tunnel is on its way down, whatever it was when this object looked.
        setStatus(m_stopRequested && isActive(message.status) ? VpnRawStatus::disconnecting
                                                              : message.status);
        emit attachSettled();
        return;
    }
    if (m_startAfterEnd) {
        // The old tunnel's last words are not this start's.
        if (message.status == VpnRawStatus::disconnected
            || message.status == VpnRawStatus::invalid) {
            launchAfterEnd();
        }
        return;
    }
    if (message.status != VpnRawStatus::connecting) {
        m_startDeadline.stop();
    }
    if (message.status == VpnRawStatus::disconnected || message.status == VpnRawStatus::invalid) {
        // The tunnel ended; the provider closes the socket and exits.
        m_stopDeadline.stop();
        m_stopRequested = false; // done
        m_lastDisconnectError = message.error;
        forgetLaunchedProvider();
    }
    setStatus(message.status);
}

void ProviderVpnConnection::onDisconnected()
{
    if (m_startAfterEnd) {
        launchAfterEnd();
        return;
    }
    if (m_phase == Phase::attaching) {
        noProviderServes();
        return;
    }
    const bool ended = m_status == VpnRawStatus::disconnected || m_status == VpnRawStatus::invalid;
    detach();
    m_stopDeadline.stop(); // nothing is left to wait for
    if (!ended) {
        qCWarning(lcTunnelConnection) << "the tunnel provider went away";
        m_lastDisconnectError = m_stopRequested
            ? std::nullopt
            : std::optional(
                providerFailed(QStringLiteral("The tunnel provider stopped unexpectedly.")));
        setStatus(VpnRawStatus::disconnected);
    }
    // The stop, if one was asked for, is done: a tunnel this object follows later is not stopped.
    m_stopRequested = false;
}

void ProviderVpnConnection::send(const QByteArray &message)
{
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState) {
        m_socket->write(message);
    }
}

void ProviderVpnConnection::stopTunnel()
{
    m_pendingStart.reset();
    if (m_startAfterEnd) {
        // The start that waited is withdrawn; the provider goes on winding down.
        m_startAfterEnd = false;
        setStatus(VpnRawStatus::disconnecting);
    }
    switch (m_phase) {
    case Phase::idle: {
        // This object follows no provider, but one may serve the profile (started through
        // another object, or before this object looked): attach, and stop it once it answers.
        const QString identifier = storedIdentifier();
        if (identifier.isEmpty()) {
            return;
        }
        m_followed = identifier;
        m_stopRequested = true;
        m_phase = Phase::attaching;
        openSocket();
        break;
    }
    case Phase::attaching:
    case Phase::awaitingLaunch:
    case Phase::launching:
        m_stopRequested = true;
        break;
    case Phase::running:
        m_stopRequested = true;
        m_startDeadline.stop();
        send(TunnelProviderMessages::stopMessage());
        break;
    }
    // An attach that found nothing at once has settled already: there is nothing to wait for.
    if (m_phase != Phase::idle) {
        m_stopDeadline.start(m_setup.stopTimeout);
    }
}

QCoro::Task<std::optional<PlatformError>> ProviderVpnConnection::fetchLastDisconnectError()
{
    QPointer<ProviderVpnConnection> self(this);
    co_await QCoro::sleepFor(0ms);
    co_return self ? self->m_lastDisconnectError : std::nullopt;
}

void ProviderVpnConnection::detach()
{
    m_startAfterEnd = false;
    m_retryTimer.stop();
    m_startDeadline.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_phase = Phase::idle;
}

void ProviderVpnConnection::killLaunchedProvider()
{
    // Only the process this object launched, and only when it does not answer as it must.
    if (m_launchedProvider >= 0) {
        ::syscall(SYS_pidfd_send_signal, m_launchedProvider, SIGKILL, nullptr, 0U);
    }
    forgetLaunchedProvider();
}

void ProviderVpnConnection::forgetLaunchedProvider()
{
    if (m_launchedProvider >= 0) {
        ::close(m_launchedProvider);
    }
    m_launchedProvider = -1;
}

void ProviderVpnConnection::endTunnel(
    const std::optional<PlatformError> &reason, bool killUnresponsiveProvider)
{
    detach();
    m_stopDeadline.stop();
    m_pendingStart.reset();
    if (killUnresponsiveProvider) {
        killLaunchedProvider();
    }
    forgetLaunchedProvider();
    m_lastDisconnectError = reason;
    setStatus(VpnRawStatus::disconnected);
}

void ProviderVpnConnection::endTunnelLater(const PlatformError &reason)
{
    m_phase = Phase::idle;
    m_pendingStart.reset();
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            m_lastDisconnectError = reason;
            setStatus(VpnRawStatus::disconnected);
        },
        Qt::QueuedConnection);
}
