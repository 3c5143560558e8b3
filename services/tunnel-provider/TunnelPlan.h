#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the provider takes from a profile's Xray document before it asks for a device: the tunnel
// inbound's MTU, addresses and DNS servers, and the VLESS server the core will reach. Whatever
// else the document says is the core's business.
struct TunnelPlan {
    QString serverHost; // a name or a literal address, as the document has it
    quint16 serverPort = 0;
    uint mtu = 1500;
    QStringList addresses; // the device's addresses with prefix, "198.18.0.1/15"
    QStringList dnsServers; // literal addresses

    static constexpr uint minimumMtu = 576;
    static constexpr uint maximumMtu = 9000;
    static constexpr int maximumAddresses = 4;
    static constexpr int maximumDnsServers = 8;
    static constexpr int maximumServerAddresses = 32;

    // The plan, or nothing with the problem (which never quotes the document) in `problem`.
    static std::optional<TunnelPlan> read(const QByteArray &document, QString *problem);

    // The document as the core gets it: the VLESS server's name replaced by the resolved
    // address, so that the core never has to look the name up through its own tunnel.
    static QByteArray withServerAddress(const QByteArray &document, const QHostAddress &address);

    // The document with the tun inbound naming the device the helper opened: the core takes the
    // device from XRAY_TUN_FD and refuses one whose name is not the inbound's. The saved profile
    // keeps the name it was built with.
    static QByteArray withDeviceName(const QByteArray &document, const QString &deviceName);

    // The addresses to hand to the helper: each once, in the resolver's order, at most
    // maximumServerAddresses.
    static QStringList serverAddresses(const QList<QHostAddress> &resolved);
};
