#include "TunnelProvider.h"

#include "CoreProcess.h"
#include "NetworkHelperClient.h"
#include "platform/VpnErrors.h"
#include "platform/linux/PeerCredentials.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QUuid>

#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using TunnelProviderMessages::Message;
using TunnelProviderMessages::ProviderProfile;
using Code = VpnErrors::ConnectionCode;

constexpr auto kDevicePollInterval = 100ms;
constexpr auto kHelperCloseTimeout = 3000ms;

// How a core's exit reads. The Xray core exits with 23 when its configuration does not load; the
// stand-in core (tools/stand-in-core) uses the codes after it for its own failures.
enum CoreExit {
    documentRefused = 23,
    resolutionFailed = 24,
    serverNotResponding = 25,
    serverGone = 26,
};

// Status lines go to standard output, which the program sends to the provider's log. They name
// the server's address and port and the device, never the profile, its document or its user id.
void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", qPrintable(text));
    std::fflush(stdout);
}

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

bool folderIsPrivate(const QString &folder)
{
    struct stat info { };
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The VLESS user ids in the document: the core's output never shows them.
QStringList userIdsOf(const QByteArray &document)
{
    QStringList ids;
    const QJsonArray outbounds
        = QJsonDocument::fromJson(document).object().value("outbounds").toArray();
    for (const auto &outbound : outbounds) {
        const QJsonArray servers
            = outbound.toObject().value("settings").toObject().value("vnext").toArray();
        for (const auto &server : servers) {
            for (const auto &user : server.toObject().value("users").toArray()) {
                const QString id = user.toObject().value("id").toString();
                if (!id.isEmpty()) {
                    ids.append(id);
                }
            }
        }
    }
    return ids;
}

// Asked of the kernel through a socket, which lives in this process's network namespace (/sys
// may show another one's).
bool deviceIsUp(const QString &name)
{
    const QByteArray bytes = name.toLocal8Bit();
    ifreq request {};
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof request.ifr_name) {
        return false;
    }
    std::memcpy(request.ifr_name, bytes.constData(), size_t(bytes.size()));
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const bool up
        = ::ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0;
    ::close(probe);
    return up;
}

PlatformError errorForCoreExit(int exitCode, bool crashed)
{
    if (crashed) {
        return VpnErrors::connectionError(
            Code::providerFailed, QStringLiteral("The Xray core stopped unexpectedly."));
    }
    switch (exitCode) {
    case documentRefused:
        return VpnErrors::connectionError(Code::configurationFailed,
            QStringLiteral("The Xray core refused the tunnel configuration."));
    case resolutionFailed:
        return VpnErrors::connectionError(Code::serverAddressResolutionFailed,
            QStringLiteral("The server address could not be resolved."));
    case serverNotResponding:
        return VpnErrors::connectionError(
            Code::serverNotResponding, QStringLiteral("The server did not respond."));
    case serverGone:
        return VpnErrors::connectionError(Code::serverDisconnected,
            QStringLiteral("The server closed the connection and could not be reached again."));
    default:
        return VpnErrors::connectionError(Code::providerFailed,
            QStringLiteral("The Xray core ended (exit code %1).").arg(exitCode));
    }
}

} // namespace

TunnelProvider::TunnelProvider(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    for (QTimer *timer : { &m_idleTimer, &m_resolveTimer, &m_coreStartTimer }) {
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
        m_lookupId = -1;
        fail(VpnErrors::connectionError(Code::serverAddressResolutionFailed,
            QStringLiteral("The server address %1 could not be resolved in time.")
                .arg(m_plan.serverHost)));
    });
    connect(&m_coreStartTimer, &QTimer::timeout, this, [this] {
        fail(VpnErrors::connectionError(Code::providerFailed,
            m_coreStarted
                ? QStringLiteral("The tunnel device %1 did not come up in time.").arg(m_deviceName)
                : QStringLiteral("The Xray core %1 did not start in time.").arg(m_corePath)));
    });
    m_deviceUpTimer.setInterval(kDevicePollInterval);
    connect(&m_deviceUpTimer, &QTimer::timeout, this, &TunnelProvider::checkConnected);
    connect(&m_socketWatch, &QTimer::timeout, this, [this] {
        if (!QFileInfo::exists(m_options.socketPath)) {
            say(QStringLiteral("the socket is gone; stopping"));
            stop();
        }
    });
    connect(&m_server, &QLocalServer::newConnection, this, &TunnelProvider::acceptClients);
}

TunnelProvider::~TunnelProvider()
{
    // The client sockets are the server's children and say "disconnected" as they go; take them
    // down while the table their handlers use still exists.
    const QList<QLocalSocket *> clients = m_clients.keys();
    m_clients.clear();
    for (QLocalSocket *client : clients) {
        client->disconnect(this);
        delete client;
    }
}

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
        probe.connectToServer(m_options.socketPath);
        if (probe.waitForConnected(500) && PeerCredentials::isSameUser(probe.socketDescriptor())) {
            say(QStringLiteral("another provider already serves this profile"));
            return ListenResult::alreadyServed;
        }
    }
    QLocalServer::removeServer(m_options.socketPath);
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
    while (QLocalSocket *client = m_server.nextPendingConnection()) {
        if (!PeerCredentials::isSameUser(client->socketDescriptor())) {
            say(QStringLiteral("refused a client of another user"));
            client->abort();
            client->deleteLater();
            continue;
        }
        m_clients.insert(client, {});
        connect(client, &QLocalSocket::readyRead, this, [this, client] { readClient(client); });
        connect(client, &QLocalSocket::disconnected, this, [this, client] { dropClient(client); });
        client->write(TunnelProviderMessages::statusMessage(currentStatus(), m_endError));
    }
}

void TunnelProvider::dropClient(QLocalSocket *client)
{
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

int TunnelProvider::currentStatus() const
{
    switch (m_state) {
    case State::idle:
    case State::resolving:
    case State::opening:
    case State::launching:
        return 2;
    case State::connected:
        return 3;
    case State::reasserting:
        return 4;
    case State::stopping:
        return 5;
    case State::ended:
        return 1;
    }
    return 1;
}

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
    if (QUuid::fromString(profile.identifier) != QUuid::fromString(m_options.profileIdentifier)) {
        say(QStringLiteral("ignored a start for another profile"));
        return;
    }
    if (m_state != State::idle) {
        if (m_profile && *m_profile == profile) {
            return; // already running this profile
        }
        say(QStringLiteral("the profile changed; starting over"));
        abandonRun();
    }
    m_idleTimer.stop();
    m_profile = profile;
    m_document = profile.providerConfiguration.value(QStringLiteral("xrayConfigJSON")).toUtf8();
    QString problem;
    const std::optional<TunnelPlan> plan = TunnelPlan::read(m_document, &problem);
    if (!plan) {
        end(VpnErrors::connectionError(Code::configurationFailed,
            QStringLiteral("The tunnel configuration is invalid: %1.").arg(problem)));
        return;
    }
    m_plan = *plan;
    m_secrets = userIdsOf(m_document);
    m_settings = m_options.settings();
    m_corePath = m_settings.locateCore(qEnvironmentVariable("PATH"), &problem);
    if (m_corePath.isEmpty()) {
        end(VpnErrors::connectionError(Code::providerFailed, problem));
        return;
    }
    say(QStringLiteral("core %1%2")
            .arg(m_corePath,
                m_settings.development
                    ? QStringLiteral("; development mode: no device, nothing is routed")
                    : QString()));
    m_state = State::resolving;
    setStatus(2);
    resolve();
}

void TunnelProvider::resolve()
{
    const QHostAddress literal(m_plan.serverHost);
    if (!literal.isNull()) {
        onResolved({ literal });
        return;
    }
    m_resolveTimer.start(m_options.resolveTimeout);
    m_lookupId = QHostInfo::lookupHost(m_plan.serverHost, this, [this](const QHostInfo &info) {
        m_resolveTimer.stop();
        m_lookupId = -1;
        if (m_state != State::resolving) {
            return;
        }
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            fail(VpnErrors::connectionError(Code::serverAddressResolutionFailed,
                QStringLiteral("The server address %1 could not be resolved.")
                    .arg(m_plan.serverHost)));
            return;
        }
        onResolved(info.addresses());
    });
}

void TunnelProvider::onResolved(const QList<QHostAddress> &addresses)
{
    m_serverAddresses.clear();
    for (const QString &address : TunnelPlan::serverAddresses(addresses)) {
        m_serverAddresses.append(QHostAddress(address));
    }
    say(QStringLiteral("server %1 port %2 at %3")
            .arg(m_plan.serverHost)
            .arg(m_plan.serverPort)
            .arg(TunnelPlan::serverAddresses(addresses).join(QStringLiteral(", "))));
    if (m_settings.development) {
        launchCore(-1);
        return;
    }
    openDevice();
}

void TunnelProvider::openDevice()
{
    m_state = State::opening;
    auto *helper = new NetworkHelperClient(this);
    m_helper = helper;
    connect(helper, &NetworkHelperClient::opened, this,
        [this, helper](int deviceFd, const QString &name, bool dnsConfigured) {
            if (m_helper != helper || m_state != State::opening) {
                ::close(deviceFd);
                return;
            }
            onDeviceOpened(deviceFd, name, dnsConfigured);
        });
    connect(helper, &NetworkHelperClient::failed, this, [this, helper](const QString &why) {
        if (m_helper == helper && m_state == State::opening) {
            fail(VpnErrors::connectionError(Code::providerFailed, why));
        }
    });
    connect(helper, &NetworkHelperClient::lost, this, [this, helper](const QString &why) {
        if (m_helper != helper || m_state == State::stopping || m_state == State::ended) {
            return;
        }
        say(why);
        fail(VpnErrors::connectionError(Code::providerFailed, why));
    });
    NetworkHelperClient::Request request;
    request.addresses = m_plan.addresses;
    request.mtu = m_plan.mtu;
    request.dnsServers = m_plan.dnsServers;
    for (const QHostAddress &address : std::as_const(m_serverAddresses)) {
        request.serverAddresses.append(address.toString());
    }
    helper->open(request, m_options.helperTimeout);
}

void TunnelProvider::onDeviceOpened(int deviceFd, const QString &name, bool dnsConfigured)
{
    m_deviceName = name;
    say(QStringLiteral("the network helper opened the device %1 (%2, MTU %3)")
            .arg(name, m_plan.addresses.join(QStringLiteral(", ")))
            .arg(m_plan.mtu));
    if (!dnsConfigured && !m_plan.dnsServers.isEmpty()) {
        say(QStringLiteral("DNS was left as the system has it (no systemd-resolved): name "
                           "lookups may leave outside the tunnel"));
    }
    launchCore(deviceFd);
    // The core holds the device now; the provider's copy is not needed.
    ::close(deviceFd);
}

void TunnelProvider::launchCore(int deviceFd)
{
    m_state = State::launching;
    m_coreStarted = false;
    auto *core = new CoreProcess(this);
    m_core = core;
    connect(core, &CoreProcess::outputLine, this, [this, core](const QString &line) {
        if (m_core == core) {
            onCoreLine(line);
        }
    });
    connect(core, &CoreProcess::finished, this, [this, core](int exitCode, bool crashed) {
        if (m_core == core) {
            onCoreFinished(exitCode, crashed);
        }
    });
    QString problem;
    QByteArray document = m_serverAddresses.isEmpty()
        ? m_document
        : TunnelPlan::withServerAddress(m_document, m_serverAddresses.first());
    if (!m_deviceName.isEmpty()) {
        document = TunnelPlan::withDeviceName(document, m_deviceName);
    }
    if (!core->start(m_corePath, document, deviceFd, m_secrets, &problem)) {
        m_core = nullptr;
        core->deleteLater();
        fail(VpnErrors::connectionError(Code::providerFailed, problem));
        return;
    }
    m_coreStartTimer.start(m_options.coreStartTimeout);
}

void TunnelProvider::onCoreLine(const QString &line)
{
    say(QStringLiteral("core: ") + line);
    const QString text = line.trimmed();
    if (m_state == State::launching && text.endsWith(QLatin1String("started"))) {
        m_coreStarted = true;
        checkConnected();
    } else if (m_state == State::connected && text.contains(QLatin1String("re-dialing"))) {
        m_state = State::reasserting;
        setStatus(4);
    } else if (m_state == State::reasserting && text.endsWith(QLatin1String("reconnected"))) {
        m_state = State::connected;
        setStatus(3);
    }
}

void TunnelProvider::checkConnected()
{
    if (m_state != State::launching || !m_coreStarted) {
        m_deviceUpTimer.stop();
        return;
    }
    if (!m_settings.development && !deviceIsUp(m_deviceName)) {
        if (!m_deviceUpTimer.isActive()) {
            m_coreStartTimer.start(m_options.deviceUpTimeout);
            m_deviceUpTimer.start();
        }
        return;
    }
    m_deviceUpTimer.stop();
    m_coreStartTimer.stop();
    m_state = State::connected;
    say(m_settings.development
            ? QStringLiteral("the core runs (development mode: nothing is routed)")
            : QStringLiteral("the core runs on %1; traffic goes through the tunnel")
                  .arg(m_deviceName));
    setStatus(3);
}

void TunnelProvider::onCoreFinished(int exitCode, bool crashed)
{
    m_core->deleteLater();
    m_core = nullptr;
    say(QStringLiteral("the core ended (%1)")
            .arg(crashed ? QStringLiteral("crashed")
                         : QStringLiteral("exit code %1").arg(exitCode)));
    if (m_state == State::stopping) {
        end(m_pendingError);
        return;
    }
    if (!m_deviceName.isEmpty() && ::if_nametoindex(m_deviceName.toLocal8Bit().constData()) == 0) {
        // The core lost its device before the helper's word of it arrived.
        end(VpnErrors::connectionError(Code::providerFailed,
            QStringLiteral("The tunnel device %1 is gone: the network helper ended the tunnel.")
                .arg(m_deviceName)));
        return;
    }
    end(errorForCoreExit(exitCode, crashed));
}

void TunnelProvider::fail(const PlatformError &error)
{
    if (m_state == State::stopping || m_state == State::ended) {
        return;
    }
    if (m_core && m_core->running()) {
        // The core goes first; the tunnel ends with this reason once it has.
        m_pendingError = error;
        m_state = State::stopping;
        m_core->stop(m_options.coreStopTimeout);
        return;
    }
    end(error);
}

void TunnelProvider::stop()
{
    if (m_state == State::stopping || m_state == State::ended) {
        return;
    }
    if (m_state == State::idle) {
        end(std::nullopt);
        return;
    }
    m_state = State::stopping;
    setStatus(5);
    m_pendingError.reset();
    if (m_core && m_core->running()) {
        m_core->stop(m_options.coreStopTimeout);
        return;
    }
    end(std::nullopt);
}

void TunnelProvider::abandonRun()
{
    for (QTimer *timer : { &m_resolveTimer, &m_coreStartTimer, &m_deviceUpTimer }) {
        timer->stop();
    }
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    if (m_core) {
        CoreProcess *core = m_core;
        m_core = nullptr;
        core->disconnect(this);
        delete core; // kills a core that still runs
    }
    if (m_helper) {
        NetworkHelperClient *helper = m_helper;
        m_helper = nullptr;
        helper->disconnect(this);
        helper->close(kHelperCloseTimeout);
        helper->deleteLater();
    }
    m_deviceName.clear();
    m_coreStarted = false;
    m_pendingError.reset();
}

void TunnelProvider::end(std::optional<PlatformError> error)
{
    if (m_state == State::ended) {
        return;
    }
    m_idleTimer.stop();
    m_socketWatch.stop();
    // The helper's session closes before anyone hears the end, so the network is as it was by
    // the time the tunnel reads disconnected.
    abandonRun();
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
        it.key()->waitForBytesWritten(500);
    }
    const int exitCode = error ? 2 : 0;
    QMetaObject::invokeMethod(
        this, [this, exitCode] { emit finished(exitCode); }, Qt::QueuedConnection);
}
