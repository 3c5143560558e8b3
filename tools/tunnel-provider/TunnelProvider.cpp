/*
 * Runs one tunnel session as a state machine on the Qt event loop, driven by client messages,
 * socket signals and timers. listen() comes first and opens the local socket. A start message then
 * leads through checkDocument(), resolve() and dial() to onDialed(), and a later drop leads back
 * to dial() for a limited number of tries. m_state decides what a late event or request may still
 * do, and setStatus() passes each change on to the connected clients. Once listening, the session
 * finishes only through end(), which is final and emits finished() a single time.
 */
#include "TunnelProvider.h"

#include "platform/VpnErrors.h"
#include "platform/linux/PeerCredentials.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QUuid>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TunnelProviderMessages::Message;
using TunnelProviderMessages::ProviderProfile;
using Code = VpnErrors::ConnectionCode;

// Status lines go to standard output, which the program sends to the provider's log. They name
// the server's address and port, never the profile or its document.
void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", qPrintable(text));
    // Standard output is block-buffered when it goes to a file or pipe, so without the flush a
    // line could sit unseen until much later.
    std::fflush(stdout);
}

// Used for the log line alone; clients receive the number.
QString statusName(int status)
{
    switch (status) {
    case 1:
        return QStringLiteral("disconnected");
    case 2:
        return QStringLiteral("connecting");
    case 3:
        return QStringLiteral("connected");
    case 4:
        return QStringLiteral("reasserting");
    case 5:
        return QStringLiteral("disconnecting");
    default:
        return QStringLiteral("invalid");
    }
}

// Requires a directory owned by the current user with no group or other permission bits. Mode 0700
// passes, while 0750 fails because 0750 & 077 leaves 050. A path that cannot be examined counts as
// not private.
bool folderIsPrivate(const QString &folder)
{
    struct stat info { };
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

TunnelProvider::TunnelProvider(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    // m_socketWatch is left out on purpose: it has to keep repeating, while these four each fire
    // once per start().
    for (QTimer *timer : { &m_idleTimer, &m_resolveTimer, &m_dialTimer, &m_redialTimer }) {
        timer->setSingleShot(true);
    }
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::idle) {
            say(QStringLiteral("no profile arrived in time; ending"));
            end(std::nullopt);
        }
    });
    connect(&m_resolveTimer, &QTimer::timeout, this, [this] {
        QHostInfo::abortHostLookup(m_lookupId);
        end(VpnErrors::connectionError(Code::serverAddressResolutionFailed,
            QStringLiteral("The server address %1 could not be resolved in time.")
                .arg(m_target.host)));
    });
    // A dial that runs out of time takes the same path as one the socket reports as failed.
    connect(&m_dialTimer, &QTimer::timeout, this, &TunnelProvider::onDialFailed);
    connect(&m_redialTimer, &QTimer::timeout, this, &TunnelProvider::dial);
    connect(&m_socketWatch, &QTimer::timeout, this, [this] {
        if (!QFileInfo::exists(m_options.socketPath)) {
            say(QStringLiteral("the socket is gone; stopping"));
            stop();
        }
    });
    connect(&m_server, &QLocalServer::newConnection, this, &TunnelProvider::acceptClients);
}

TunnelProvider::~TunnelProvider() = default;

TunnelProvider::ListenResult TunnelProvider::listen()
{
    const QString folder = QFileInfo(m_options.socketPath).absolutePath();
    if (!folderIsPrivate(folder)) {
        say(QStringLiteral("the socket folder %1 must exist and be private to this user")
                .arg(folder));
        return ListenResult::failed;
    }
    {
        // A provider that already serves this profile keeps it.
        QLocalSocket probe;
        // The probe has to come before removeServer() below, which would otherwise delete the
        // socket file of a live provider and cut it off from new clients. This blocks for up to
        // 500 ms.
        probe.connectToServer(m_options.socketPath);
        if (probe.waitForConnected(500) && PeerCredentials::isSameUser(probe.socketDescriptor())) {
            say(QStringLiteral("another provider already serves this profile"));
            return ListenResult::alreadyServed;
        }
    }
    // A socket file left by a provider that died without cleaning up would make listen() fail with
    // the address in use.
    QLocalServer::removeServer(m_options.socketPath);
    // Access options take effect only if set before listen().
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_options.socketPath)) {
        say(QStringLiteral("cannot listen on %1: %2")
                .arg(m_options.socketPath, m_server.errorString()));
        return ListenResult::failed;
    }
    m_idleTimer.start(m_options.idleTimeout);
    m_socketWatch.start(2000);
    return ListenResult::listening;
}

void TunnelProvider::acceptClients()
{
    // Drains the whole queue, since several connections may be waiting by the time this runs.
    while (QLocalSocket *client = m_server.nextPendingConnection()) {
        if (!PeerCredentials::isSameUser(client->socketDescriptor())) {
            say(QStringLiteral("refused a client of another user"));
            client->abort();
            client->deleteLater();
            continue;
        }
        // Each client gets its own Reader, so bytes from different clients are never mixed. The
        // entry must exist before readClient() runs, because that ignores sockets not in the hash.
        m_clients.insert(client, {});
        connect(client, &QLocalSocket::readyRead, this, [this, client] { readClient(client); });
        connect(client, &QLocalSocket::disconnected, this, [this, client] { dropClient(client); });
        // A client that joins midway learns the present state at once instead of waiting for the
        // next change; one that joins during a redial gets 4.
        client->write(TunnelProviderMessages::statusMessage(currentStatus(), m_endError));
    }
}

void TunnelProvider::dropClient(QLocalSocket *client)
{
    // Removal doubles as a guard: abort() in readClient() can already have led here through the
    // disconnected signal, and the second call then finds nothing to do. Deletion is deferred
    // because the socket may still be emitting that signal.
    if (m_clients.remove(client)) {
        client->disconnect(this);
        client->deleteLater();
    }
}

void TunnelProvider::readClient(QLocalSocket *client)
{
    auto it = m_clients.find(client);
    if (it == m_clients.end()) {
        return;
    }
    const std::optional<QList<Message>> messages = it->append(client->readAll());
    if (!messages) {
        say(QStringLiteral("dropped a client that sent an unreadable message"));
        client->abort();
        dropClient(client);
        return;
    }
    // One read can yield several messages, handled in order. A start that follows a stop in the
    // same batch has no effect, as the state is ended by then.
    for (const Message &message : *messages) {
        switch (message.type) {
        case Message::Type::start:
            start(message.profile);
            break;
        case Message::Type::stop:
            stop();
            break;
        case Message::Type::status:
            say(QStringLiteral("ignored a status message from a client"));
            break;
        }
    }
}

// Maps the state to the number clients understand. Idle counts as connecting, so a client that
// arrives before any profile does not take the tunnel for a finished one.
int TunnelProvider::currentStatus() const
{
    switch (m_state) {
    case State::idle:
    case State::dialing:
        return 2;
    case State::connected:
        return 3;
    case State::redialing:
        return 4;
    case State::stopping:
        return 5;
    case State::ended:
        return 1;
    }
    return 1;
}

// Only announces; callers set m_state first, so that currentStatus() agrees with what was sent.
void TunnelProvider::setStatus(int status, const std::optional<PlatformError> &error)
{
    say(QStringLiteral("status %1 (%2)").arg(status).arg(statusName(status)));
    const QByteArray line = TunnelProviderMessages::statusMessage(status, error);
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        it.key()->write(line);
    }
}

void TunnelProvider::start(const ProviderProfile &profile)
{
    if (m_state == State::stopping || m_state == State::ended) {
        return;
    }
    // Compares parsed UUIDs rather than text, so differences in letter case or surrounding braces
    // do not matter.
    if (QUuid::fromString(profile.identifier) != QUuid::fromString(m_options.profileIdentifier)) {
        say(QStringLiteral("ignored a start for another profile"));
        return;
    }
    if (m_state != State::idle) {
        // Repeating the same start is harmless: a running tunnel, or one still dialling, is left
        // undisturbed.
        if (m_profile && *m_profile == profile) {
            return; // already running this profile
        }
        say(QStringLiteral("the profile changed; starting over"));
        closeServerConnection();
    }
    m_idleTimer.stop();
    m_profile = profile;
    QString problem;
    const std::optional<Target> target = checkDocument(profile, &problem);
    if (!target) {
        end(VpnErrors::connectionError(Code::configurationFailed,
            QStringLiteral("The tunnel configuration is invalid: %1.").arg(problem)));
        return;
    }
    m_target = *target;
    // Must be set before resolve(): the lookup result is discarded in any other state, and
    // onDialFailed() uses it to tell a first dial from a redial.
    m_state = State::dialing;
    setStatus(2);
    resolve();
}

// Returns the server to dial, or nullopt with the reason in problem. Missing or mistyped JSON
// parts turn into empty values along the way, so they fail the final checks without separate
// tests.
std::optional<TunnelProvider::Target> TunnelProvider::checkDocument(
    const ProviderProfile &profile, QString *problem) const
{
    const QJsonDocument document
        = QJsonDocument::fromJson(profile.providerConfiguration.value("xrayConfigJSON").toUtf8());
    if (!document.isObject()) {
        *problem = QStringLiteral("the Xray document is missing or not a JSON object");
        return std::nullopt;
    }
    const QJsonArray inbounds = document.object().value("inbounds").toArray();
    if (inbounds.size() != 1 || inbounds.at(0).toObject().value("protocol").toString() != "tun") {
        *problem = QStringLiteral("the Xray document must have exactly one tun inbound");
        return std::nullopt;
    }
    const QJsonArray outbounds = document.object().value("outbounds").toArray();
    for (const auto &outbound : outbounds) {
        const QJsonObject object = outbound.toObject();
        if (object.value("protocol").toString() != "vless") {
            continue;
        }
        const QJsonObject server
            = object.value("settings").toObject().value("vnext").toArray().at(0).toObject();
        const QString address = server.value("address").toString();
        const QJsonValue port = server.value("port");
        const QString userId
            = server.value("users").toArray().at(0).toObject().value("id").toString();
        // toInt() gives 0 for a number that is not whole, so 443 passes, 443.5 fails the
        // comparison and 70000 fails the upper bound. A port written as a string is refused too.
        const bool portOk = port.isDouble() && port.toDouble() == double(port.toInt())
            && port.toInt() > 0 && port.toInt() <= 65535;
        if (!address.isEmpty() && portOk && !userId.isEmpty()) {
            return Target { address, quint16(port.toInt()) };
        }
        // Only the first VLESS outbound counts; if it is incomplete, later ones are not tried.
        break;
    }
    *problem = QStringLiteral("the Xray document has no VLESS outbound with an address, a port "
                              "and a user id");
    return std::nullopt;
}

void TunnelProvider::resolve()
{
    // A host that is already an IP address needs no lookup and goes straight to dial().
    const QHostAddress literal(m_target.host);
    if (!literal.isNull()) {
        m_address = literal;
        dial();
        return;
    }
    m_resolveTimer.start(m_options.resolveTimeout);
    m_lookupId = QHostInfo::lookupHost(m_target.host, this, [this](const QHostInfo &info) {
        m_resolveTimer.stop();
        m_lookupId = -1;
        if (m_state != State::dialing) {
            return;
        }
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            end(VpnErrors::connectionError(Code::serverAddressResolutionFailed,
                QStringLiteral("The server address %1 could not be resolved.").arg(m_target.host)));
            return;
        }
        m_address = info.addresses().first();
        dial();
    });
}

void TunnelProvider::dial()
{
    // Serves first dials and redials alike. On a redial the dropped socket is still held until
    // this point.
    closeServerConnection();
    m_upstream = new QTcpSocket(this);
    connect(m_upstream, &QTcpSocket::connected, this, &TunnelProvider::onDialed);
    connect(m_upstream, &QTcpSocket::errorOccurred, this, [this] {
        // An error on an established connection is not a failed dial; its loss is handled through
        // the disconnected signal.
        if (m_upstream && m_upstream->state() != QAbstractSocket::ConnectedState) {
            onDialFailed();
        }
    });
    // Nothing is carried: whatever the server sends is dropped.
    connect(m_upstream, &QTcpSocket::readyRead, this, [this] { m_upstream->readAll(); });
    m_dialTimer.start(m_options.dialTimeout);
    m_upstream->connectToHost(m_address, m_target.port);
}

void TunnelProvider::onDialed()
{
    m_dialTimer.stop();
    // Connected only after success, so a failed dial is reported through onDialFailed() alone and
    // never as a drop.
    connect(m_upstream, &QTcpSocket::disconnected, this, &TunnelProvider::onServerDropped);
    m_state = State::connected;
    say(QStringLiteral("reached the server at %1:%2 (no traffic is carried)")
            .arg(m_target.host)
            .arg(m_target.port));
    setStatus(3);
}

void TunnelProvider::onDialFailed()
{
    m_dialTimer.stop();
    closeServerConnection();
    if (m_state == State::dialing) {
        end(VpnErrors::connectionError(Code::serverNotResponding,
            QStringLiteral("The server at %1:%2 did not respond.")
                .arg(m_target.host)
                .arg(m_target.port)));
        return;
    }
    if (m_state != State::redialing) {
        return;
    }
    // With the default of 3 attempts the count goes 2, 1, 0 and the third failure ends the tunnel.
    // If every dial times out, that takes about 3 × (0.7 + 10) = 32.1 seconds.
    if (--m_redialsLeft > 0) {
        say(QStringLiteral("the server did not answer; %1 more tries").arg(m_redialsLeft));
        m_redialTimer.start(m_options.redialInterval);
        return;
    }
    end(VpnErrors::connectionError(Code::serverDisconnected,
        QStringLiteral("The server at %1:%2 closed the connection and could not be reached again.")
            .arg(m_target.host)
            .arg(m_target.port)));
}

void TunnelProvider::onServerDropped()
{
    if (m_state != State::connected) {
        return;
    }
    say(QStringLiteral("the server dropped the connection; dialling again"));
    m_state = State::redialing;
    setStatus(4);
    // Each drop gets the full allowance again, whatever an earlier one used up.
    m_redialsLeft = m_options.redialAttempts;
    m_redialTimer.start(m_options.redialInterval);
}

void TunnelProvider::closeServerConnection()
{
    m_dialTimer.stop();
    m_redialTimer.stop();
    if (m_upstream) {
        // Signals are cut before abort(), which emits disconnected. When start() replaces a
        // profile the state is still connected, and onServerDropped() would otherwise begin a
        // redial.
        m_upstream->disconnect(this);
        m_upstream->abort();
        // Deferred because this can run inside one of the socket's own signals, as when
        // errorOccurred leads to onDialFailed().
        m_upstream->deleteLater();
        m_upstream = nullptr;
    }
}

void TunnelProvider::stop()
{
    if (m_state == State::stopping || m_state == State::ended) {
        return;
    }
    // An active tunnel announces 5 and then 1; an idle one has nothing to take down and goes
    // straight to 1.
    if (m_state != State::idle) {
        m_state = State::stopping;
        setStatus(5);
    }
    end(std::nullopt);
}

void TunnelProvider::end(const std::optional<PlatformError> &error)
{
    if (m_state == State::ended) {
        return;
    }
    for (QTimer *timer :
        { &m_idleTimer, &m_resolveTimer, &m_dialTimer, &m_redialTimer, &m_socketWatch }) {
        timer->stop();
    }
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    closeServerConnection();
    m_state = State::ended;
    m_endError = error;
    m_profile.reset();
    if (error) {
        say(QStringLiteral("error %1: %2").arg(error->code).arg(error->localizedDescription));
    }
    setStatus(1, error);
    // A new provider may take the socket over at once; the clients hear the end first.
    m_server.close();
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        it.key()->flush();
        // The wait is per client, so three clients that do not read could hold this up for 1.5
        // seconds.
        it.key()->waitForBytesWritten(500);
    }
    const int exitCode = error ? 2 : 0;
    // Queued so that callers such as readClient() unwind before a receiver of finished() quits or
    // deletes this object. The exit code is 2 after an error and 0 after a stop or idle timeout.
    QMetaObject::invokeMethod(
        this, [this, exitCode] { emit finished(exitCode); }, Qt::QueuedConnection);
}
