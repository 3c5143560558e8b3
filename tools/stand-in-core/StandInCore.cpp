#include "StandInCore.h"

#include "IcmpEcho.h"

#include <QDateTime>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

void coreLog(const char *level, const QString &text)
{
    const QString time
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz000"));
    std::fprintf(stdout, "%s [%s] %s\n", qPrintable(time), level, qPrintable(text));
    std::fflush(stdout);
}

StandInCore::StandInCore(
    CoreDocument::Server server, int deviceFd, Options options, QObject *parent)
    : QObject(parent), m_server(std::move(server)), m_deviceFd(deviceFd), m_options(options)
{
    for (QTimer *timer : { &m_resolveTimer, &m_dialTimer, &m_redialTimer }) {
        timer->setSingleShot(true);
    }
    connect(&m_resolveTimer, &QTimer::timeout, this, [this] {
        QHostInfo::abortHostLookup(m_lookupId);
        end(resolutionFailed,
            QStringLiteral("the server address %1 could not be resolved in time")
                .arg(m_server.address));
    });
    connect(&m_dialTimer, &QTimer::timeout, this, &StandInCore::onDialFailed);
    connect(&m_redialTimer, &QTimer::timeout, this, &StandInCore::dial);
}

void StandInCore::run()
{
    if (m_deviceFd >= 0) {
        m_device = new QSocketNotifier(m_deviceFd, QSocketNotifier::Read, this);
        connect(m_device, &QSocketNotifier::activated, this, &StandInCore::answerDevice);
        coreLog("Info",
            QStringLiteral("stand-in core: answering ICMP echo requests on the device; it "
                           "carries nothing else"));
    }
    resolve();
}

void StandInCore::resolve()
{
    const QHostAddress literal(m_server.address);
    if (!literal.isNull()) {
        m_address = literal;
        m_state = State::dialing;
        dial();
        return;
    }
    m_resolveTimer.start(m_options.resolveTimeout);
    m_lookupId = QHostInfo::lookupHost(m_server.address, this, [this](const QHostInfo &info) {
        m_resolveTimer.stop();
        m_lookupId = -1;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            end(resolutionFailed,
                QStringLiteral("the server address %1 could not be resolved")
                    .arg(m_server.address));
            return;
        }
        m_address = info.addresses().first();
        m_state = State::dialing;
        dial();
    });
}

void StandInCore::dial()
{
    closeServerConnection();
    m_upstream = new QTcpSocket(this);
    connect(m_upstream, &QTcpSocket::connected, this, &StandInCore::onDialed);
    connect(m_upstream, &QTcpSocket::errorOccurred, this, [this] {
        if (m_upstream && m_upstream->state() != QAbstractSocket::ConnectedState) {
            onDialFailed();
        }
    });
    // Nothing is carried: whatever the server sends is dropped.
    connect(m_upstream, &QTcpSocket::readyRead, this, [this] { m_upstream->readAll(); });
    m_dialTimer.start(m_options.dialTimeout);
    m_upstream->connectToHost(m_address, m_server.port);
}

void StandInCore::onDialed()
{
    m_dialTimer.stop();
    connect(m_upstream, &QTcpSocket::disconnected, this, &StandInCore::onServerDropped);
    const State before = m_state;
    m_state = State::running;
    if (before == State::redialing) {
        coreLog("Warning", QStringLiteral("stand-in core: the server answers again; reconnected"));
        return;
    }
    coreLog("Warning",
        QStringLiteral("stand-in core: reached the server at %1 port %2")
            .arg(m_address.toString())
            .arg(m_server.port));
    // The line a core writes once it runs; the provider waits for it.
    coreLog("Warning", QStringLiteral("core: Xray stand-in core started"));
}

void StandInCore::onDialFailed()
{
    m_dialTimer.stop();
    closeServerConnection();
    if (m_state == State::dialing) {
        end(serverNotResponding,
            QStringLiteral("the server at %1 port %2 did not respond")
                .arg(m_address.toString())
                .arg(m_server.port));
        return;
    }
    if (m_state != State::redialing) {
        return;
    }
    if (--m_redialsLeft > 0) {
        coreLog("Warning",
            QStringLiteral("stand-in core: the server did not answer; re-dialing, %1 more tries")
                .arg(m_redialsLeft));
        m_redialTimer.start(m_options.redialInterval);
        return;
    }
    end(serverGone,
        QStringLiteral("the server at %1 port %2 closed the connection and could not be "
                       "reached again")
            .arg(m_address.toString())
            .arg(m_server.port));
}

void StandInCore::onServerDropped()
{
    if (m_state != State::running) {
        return;
    }
    coreLog(
        "Warning", QStringLiteral("stand-in core: the server dropped the connection; re-dialing"));
    m_state = State::redialing;
    m_redialsLeft = m_options.redialAttempts;
    m_redialTimer.start(m_options.redialInterval);
}

void StandInCore::closeServerConnection()
{
    m_dialTimer.stop();
    m_redialTimer.stop();
    if (m_upstream) {
        m_upstream->disconnect(this);
        m_upstream->abort();
        m_upstream->deleteLater();
        m_upstream = nullptr;
    }
}

void StandInCore::answerDevice()
{
    // A TUN device without packet information hands over one packet a read.
    char buffer[65536];
    for (int i = 0; i < 64; ++i) {
        const ssize_t size = ::read(m_deviceFd, buffer, sizeof buffer);
        if (size < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        if (size <= 0) {
            end(deviceLost, QStringLiteral("the device is gone"));
            return;
        }
        const std::optional<QByteArray> reply = IcmpEcho::replyTo(QByteArray(buffer, size));
        if (!reply) {
            continue; // nothing else is carried
        }
        if (::write(m_deviceFd, reply->constData(), size_t(reply->size())) == reply->size()
            && m_echoes++ == 0) {
            coreLog("Info", QStringLiteral("stand-in core: answered the first echo request"));
        }
    }
}

void StandInCore::end(int exitCode, const QString &why)
{
    if (m_state == State::ended) {
        return;
    }
    m_state = State::ended;
    m_resolveTimer.stop();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    closeServerConnection();
    if (m_device) {
        m_device->setEnabled(false);
    }
    coreLog("Error", QStringLiteral("stand-in core: %1").arg(why));
    QMetaObject::invokeMethod(
        this, [this, exitCode] { emit finished(exitCode); }, Qt::QueuedConnection);
}
