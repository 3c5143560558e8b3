#pragma once

#include <QString>

// One VPN server endpoint as the backend delivers it. Identified by `id`; equal when all twelve
// fields are equal. Values are carried unchanged into the Xray document.
struct VpnServer {
    QString id;
    QString name;
    QString address;
    qint64 port = 0;
    QString domain;
    QString publicKey;
    QString shortId;
    QString fingerprint;
    QString flow;
    QString network;
    QString security;
    QString encryption;

    const QString &identity() const { return id; }

    friend bool operator==(const VpnServer &, const VpnServer &) = default;
};
