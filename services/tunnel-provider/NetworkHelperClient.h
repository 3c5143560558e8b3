#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// The provider's side of the network helper (com.brivane.quillon.NetworkHelper on the system bus,
// or on the bus that DBUS_SYSTEM_BUS_ADDRESS names). It asks for the user's tunnel, hands back
// the device it got, and follows the helper: a TunnelClosed for this user, or the helper leaving
// the bus, ends the tunnel.
class NetworkHelperClient : public QObject {
    Q_OBJECT

public:
    struct Request {
        QStringList addresses;
        uint mtu = 1500;
        QStringList dnsServers;
        QStringList serverAddresses;
    };

    explicit NetworkHelperClient(QObject *parent = nullptr);
    ~NetworkHelperClient() override;

    // Asks for the tunnel; answers with opened() or failed(). The wait is bounded (the helper
    // may ask polkit, which may ask the user).
    void open(const Request &request, std::chrono::milliseconds timeout);
    // Closes the user's tunnel if this client opened one; waits for the helper's answer, bounded.
    void close(std::chrono::milliseconds timeout);

    bool isOpen() const { return m_open; }

signals:
    // The device is this client's to hand on and to close.
    void opened(int deviceFd, const QString &deviceName, bool dnsConfigured);
    void failed(const QString &description);
    // The helper ended the tunnel by itself, or left the bus.
    void lost(const QString &description);

private slots:
    void onTunnelClosed(uint uid, const QString &name, const QString &reason);

private:
    void onOpenAnswered(QDBusPendingCallWatcher *call);
    void onHelperGone();
    QString busDescription() const;

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    QDBusPendingCallWatcher *m_pending = nullptr;
    bool m_open = false;
    bool m_followingSignals = false;
};
