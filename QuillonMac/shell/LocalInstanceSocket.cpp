#include "shell/LocalInstanceSocket.h"

#include "platform/linux/PeerCredentials.h"
#include "shell/ShellLog.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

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

} // namespace

LocalInstanceSocket::LocalInstanceSocket() = default;

LocalInstanceSocket::~LocalInstanceSocket()
{
    if (m_server) {
        m_server->close();
    }
}

void LocalInstanceSocket::listen(
    const QString &path, std::function<void(const QString &)> activated)
{
    m_activated = std::move(activated);
    // A socket left behind by an instance that crashed; the lock says nobody serves it now.
    QLocalServer::removeServer(path);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        qCWarning(lcShell) << "Cannot listen for later launches:" << m_server->errorString();
        return;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            serve(peer);
        }
    });
}

void LocalInstanceSocket::serve(QLocalSocket *peer)
{
    QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    if (!PeerCredentials::isSameUser(peer->socketDescriptor())) {
        qCWarning(lcShell) << "Ignoring a launch request from another user";
        peer->abort();
        peer->deleteLater();
        return;
    }
    auto *timeout = new QTimer(peer);
    timeout->setSingleShot(true);
    QObject::connect(timeout, &QTimer::timeout, peer, [peer] { peer->abort(); });
    timeout->start(peerRequestTimeoutMs);
    QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer, timeout] {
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
        if (m_activated) {
            m_activated(QString::fromLatin1(token));
        }
        peer->write(activateAnswer);
        peer->disconnectFromServer();
    });
}

bool LocalInstanceSocket::handOver(const QString &path, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // The running instance may have taken the lock a moment ago and not be listening yet.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            QThread::msleep(50);
            continue;
        }
        if (!PeerCredentials::isSameUser(socket.socketDescriptor())) {
            qCWarning(lcShell) << "The instance socket belongs to another user";
            return false;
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
        return socket.canReadLine() && socket.readLine() == activateAnswer;
    }
    return false;
}
