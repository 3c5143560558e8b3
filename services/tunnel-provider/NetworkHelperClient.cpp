#include "NetworkHelperClient.h"

#include "BuildSettings.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The helper is named after the application identifier.
const QString kService
    = QString::fromLatin1(BuildSettings::applicationId) + QStringLiteral(".NetworkHelper");
const QString kPath = QLatin1Char('/')
    + QString::fromLatin1(BuildSettings::applicationId).replace(QLatin1Char('.'), QLatin1Char('/'))
    + QStringLiteral("/NetworkHelper");
const QString kInterface = kService + QLatin1Char('1');

} // namespace

NetworkHelperClient::NetworkHelperClient(QObject *parent)
    : QObject(parent), m_bus(QDBusConnection::systemBus())
{ }

NetworkHelperClient::~NetworkHelperClient()
{
    if (m_open) {
        close(std::chrono::milliseconds(2000));
    }
}

QString NetworkHelperClient::busDescription() const
{
    const QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty()
        ? QStringLiteral("the system bus")
        : QStringLiteral("the system bus at %1").arg(QString::fromUtf8(address));
}

void NetworkHelperClient::open(const Request &request, std::chrono::milliseconds timeout)
{
    if (!m_bus.isConnected()) {
        emit failed(QStringLiteral("The network helper %1 is not reachable: %2 is not available.")
                        .arg(kService, busDescription()));
        return;
    }
    if (!(m_bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        emit failed(QStringLiteral("%1 cannot pass the tunnel device.").arg(busDescription()));
        return;
    }
    if (!m_followingSignals) {
        m_followingSignals = true;
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("TunnelClosed"), this,
            SLOT(onTunnelClosed(uint, QString, QString)));
        m_watcher = new QDBusServiceWatcher(
            kService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &NetworkHelperClient::onHelperGone);
    }
    QDBusMessage message
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("OpenTunnel"));
    message << request.addresses << request.mtu << request.dnsServers << request.serverAddresses;
    message.setInteractiveAuthorizationAllowed(true);
    m_pending = new QDBusPendingCallWatcher(m_bus.asyncCall(message, int(timeout.count())), this);
    connect(
        m_pending, &QDBusPendingCallWatcher::finished, this, &NetworkHelperClient::onOpenAnswered);
}

void NetworkHelperClient::onOpenAnswered(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    if (call != m_pending) {
        return;
    }
    m_pending = nullptr;
    const QDBusPendingReply<QDBusUnixFileDescriptor, QString, bool> reply = *call;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        const bool absent
            = error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
        switch (absent ? QDBusError::ServiceUnknown : error.type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::Disconnected:
            emit failed(QStringLiteral("The network helper %1 is not on %2 (%3).")
                            .arg(kService, busDescription(), error.message()));
            return;
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
            emit failed(
                QStringLiteral("The network helper %1 did not answer in time.").arg(kService));
            return;
        default:
            emit failed(QStringLiteral("The network helper refused the tunnel: %1 (%2).")
                            .arg(error.message(), error.name()));
            return;
        }
    }
    // The descriptor Qt holds closes with the reply; the provider keeps a copy of its own.
    const int device = ::fcntl(reply.argumentAt<0>().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    m_open = true;
    if (device < 0) {
        emit failed(QStringLiteral("The network helper's answer carried no tunnel device."));
        return;
    }
    emit opened(device, reply.argumentAt<1>(), reply.argumentAt<2>());
}

void NetworkHelperClient::close(std::chrono::milliseconds timeout)
{
    if (m_pending) {
        // An answer still on its way: the tunnel it opens is closed when it arrives, or when
        // this process leaves the bus.
        m_pending->disconnect(this);
        connect(m_pending, &QDBusPendingCallWatcher::finished, this,
            [this, timeout](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                if (!call->isError()) {
                    m_open = true;
                    close(timeout);
                }
            });
        m_pending = nullptr;
    }
    if (!m_open) {
        return;
    }
    m_open = false;
    const QDBusMessage message = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, QStringLiteral("CloseTunnel"));
    const QDBusMessage answer = m_bus.call(message, QDBus::Block, int(timeout.count()));
    if (answer.type() == QDBusMessage::ErrorMessage
        && answer.errorName() != kService + QStringLiteral(".Error.NoTunnel")) {
        emit lost(QStringLiteral("The network helper did not close the tunnel: %1.")
                      .arg(answer.errorMessage()));
    }
}

void NetworkHelperClient::onTunnelClosed(uint uid, const QString &name, const QString &reason)
{
    if (uid != ::getuid() || !m_open) {
        return;
    }
    m_open = false;
    emit lost(QStringLiteral("The network helper closed the tunnel %1: %2.").arg(name, reason));
}

void NetworkHelperClient::onHelperGone()
{
    if (!m_open) {
        return;
    }
    m_open = false;
    emit lost(QStringLiteral("The network helper %1 left the bus.").arg(kService));
}
