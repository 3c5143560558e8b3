#pragma once

#include "tunnel/VpnConnectionStatus.h"

#include <QObject>
#include <QPointer>

class DashboardViewModel;
class DesktopNotifications;

// Tells the user, through a desktop notification, when the tunnel goes down without being asked
// to: it dropped and is reconnecting, it was lost, or a start failed. Changes the user made
// (switching off from the window or the menu) bring no notification.
class ConnectionNotifier : public QObject {
    Q_OBJECT

public:
    ConnectionNotifier(DashboardViewModel &vpnViewModel, DesktopNotifications &notifications,
        QObject *parent = nullptr);

    // The sentences, for the server named `serverName` (may be empty).
    static QString droppedText(const QString &serverName);
    static QString lostText(const QString &serverName);
    static QString startFailedText(const QString &serverName);

private:
    void follow(VpnConnectionStatus status);

    QPointer<DashboardViewModel> m_vpnViewModel;
    DesktopNotifications &m_notifications;
    VpnConnectionStatus m_lastStatus;
    bool m_stopRequested = false;
};
