#include "shell/SingleInstance.h"

#include "platform/linux/PeerCredentials.h"
#include "platform/linux/UserPaths.h"
#include "shell/ShellLog.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// "activate", then a blank and the launch's activation token when it has one, then a new line.
const QByteArray activateRequest = "activate";
const QByteArray activateAnswer = "ok\n";
// Activation tokens are short printable words; anything else is not passed on.
constexpr qsizetype maxTokenLength = 256;
constexpr qsizetype maxRequestLength = 8 + 1 + maxTokenLength + 1;

bool isActivationToken(const QByteArray &token)
{
    return !token.isEmpty() && token.size() <= maxTokenLength
        && std::all_of(token.cbegin(), token.cend(), [](char c) { return c > ' ' && c < 127; });
}
// How long a connected peer has to send its request before it is dropped.
constexpr int peerRequestTimeoutMs = 2000;

bool folderIsPrivate(const QString &folder)
{
    if (!UserPaths::ensurePrivateDir(folder)) {
        return false;
    }
    const QFileInfo info(folder);
    return info.isDir() && info.ownerId() == ::geteuid()
        && !(info.permissions()
            & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent), m_folder(std::move(folder))
{ }

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/instance.socket");
}

QString SingleInstance::lockPath(const QString &folder)
{
    return folder + QStringLiteral("/instance.lock");
}

bool SingleInstance::anotherInstanceRuns(const QString &folder)
{
    if (folder.isEmpty()) {
        return false;
    }
    const int fd = ::open(
        QFile::encodeName(lockPath(folder)).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    // A shared lock, given up at once, conflicts only with the running instance's own.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

SingleInstance::Claim SingleInstance::claim(
    std::chrono::milliseconds handOverTimeout, Serving serving)
{
    if (m_folder.isEmpty() || !folderIsPrivate(m_folder)) {
        qCWarning(lcShell) << "No private runtime folder; running without the single-instance "
                              "guard";
        return Claim::primary;
    }
    if (takeLock()) {
        m_primary = true;
        if (serving == Serving::atOnce) {
            listen();
        }
        return Claim::primary;
    }
    return handOver(handOverTimeout);
}

void SingleInstance::serveLaterLaunches()
{
    if (m_primary && !m_server) {
        listen();
    }
}

bool SingleInstance::takeLock()
{
    const QByteArray path = QFile::encodeName(lockPath(m_folder));
    // Close-on-exec: the tunnel provider this program starts outlives it and must not keep
    // holding the lock. The kernel drops the lock when this process ends, however it ends.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCWarning(lcShell) << "Cannot open the instance lock; running without the guard";
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

void SingleInstance::listen()
{
    // A socket left behind by an instance that crashed; the lock says nobody serves it now.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        qCWarning(lcShell) << "Cannot listen for later launches:" << m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            serve(peer);
        }
    });
}

void SingleInstance::serve(QLocalSocket *peer)
{
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    if (!PeerCredentials::isSameUser(peer->socketDescriptor())) {
        qCWarning(lcShell) << "Ignoring a launch request from another user";
        peer->abort();
        peer->deleteLater();
        return;
    }
    auto *timeout = new QTimer(peer);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, peer, [peer] { peer->abort(); });
    timeout->start(peerRequestTimeoutMs);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, timeout] {
        if (!peer->canReadLine()) {
            if (peer->bytesAvailable() > maxRequestLength) {
                peer->abort();
            }
            return;
        }
        const QByteArray request = peer->readLine(maxRequestLength + 1).chopped(1);
        timeout->stop();
        QByteArray token;
        if (request.startsWith(activateRequest + ' ')) {
            token = request.mid(activateRequest.size() + 1);
            if (!isActivationToken(token)) {
                peer->abort();
                return;
            }
        } else if (request != activateRequest) {
            peer->abort();
            return;
        }
        qCInfo(lcShell) << "A later launch asked for the window";
        emit activationRequested(QString::fromLatin1(token));
        peer->write(activateAnswer);
        peer->disconnectFromServer();
    });
}

SingleInstance::Claim SingleInstance::handOver(std::chrono::milliseconds timeout) const
{
    const QDeadlineTimer deadline(timeout);
    // The running instance may have taken the lock a moment ago and not be listening yet.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            QThread::msleep(50);
            continue;
        }
        if (!PeerCredentials::isSameUser(socket.socketDescriptor())) {
            qCWarning(lcShell) << "The instance socket belongs to another user";
            return Claim::notAnswering;
        }
        // The launcher's token for this launch lets the running window come to the front on
        // Wayland, where a window may not raise itself.
        QByteArray request = activateRequest;
        const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
        if (isActivationToken(token)) {
            request += ' ' + token;
        }
        socket.write(request + '\n');
        socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
        while (!socket.canReadLine() && !deadline.hasExpired()
            && socket.state() == QLocalSocket::ConnectedState) {
            socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        if (socket.canReadLine() && socket.readLine() == activateAnswer) {
            return Claim::handedOver;
        }
        break;
    }
    return Claim::notAnswering;
}
