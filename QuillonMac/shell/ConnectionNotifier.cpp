/*
 * Turns changes of the tunnel status into desktop notifications by comparing each status with the
 * one before it. A stop request sets a flag that silences the changes after it until the tunnel is
 * connecting or connected again, so the request has to arrive before the status change it causes.
 */
#include "shell/ConnectionNotifier.h"

#include "platform/DesktopNotifications.h"
#include "tunnel/DashboardViewModel.h"

ConnectionNotifier::ConnectionNotifier(
    DashboardViewModel &vpnViewModel, DesktopNotifications &notifications, QObject *parent)
    : QObject(parent), m_vpnViewModel(&vpnViewModel), m_notifications(notifications),
      m_lastStatus(vpnViewModel.vpnStatus())
{
    connect(&vpnViewModel, &DashboardViewModel::stopRequested, this,
        [this] { m_stopRequested = true; });
    connect(
        &vpnViewModel, &DashboardViewModel::vpnStatusChanged, this, &ConnectionNotifier::follow);
}

QString ConnectionNotifier::droppedText(const QString &serverName)
{
    return serverName.isEmpty()
        ? QStringLiteral("The VPN connection dropped and is reconnecting.")
        : QStringLiteral("The VPN connection to %1 dropped and is reconnecting.").arg(serverName);
}

QString ConnectionNotifier::lostText(const QString &serverName)
{
    return serverName.isEmpty()
        ? QStringLiteral("The VPN connection was lost.")
        : QStringLiteral("The VPN connection to %1 was lost.").arg(serverName);
}

QString ConnectionNotifier::startFailedText(const QString &serverName)
{
    return serverName.isEmpty()
        ? QStringLiteral("The VPN could not connect.")
        : QStringLiteral("The VPN could not connect to %1.").arg(serverName);
}

void ConnectionNotifier::follow(VpnConnectionStatus status)
{
    const VpnConnectionStatus previous = m_lastStatus;
    // Stored before the early returns, so the next change is compared with its true predecessor
    // even when this one brings no notification.
    m_lastStatus = status;
    if (status == previous || !m_vpnViewModel) {
        return;
    }
    if (status == VpnConnectionStatus::connecting || status == VpnConnectionStatus::connected) {
        // A new start, or a tunnel up again: what follows is no longer the answer to a stop.
        m_stopRequested = false;
        return;
    }
    // The flag stays set here, so if a stop passes through several statuses, none of them
    // notifies.
    if (m_stopRequested) {
        return;
    }
    const QString name = m_vpnViewModel->connectionServerName();
    if (status == VpnConnectionStatus::reconnecting && previous == VpnConnectionStatus::connected) {
        m_notifications.notify(droppedText(name));
    } else if (status == VpnConnectionStatus::disconnected) {
        // From connecting to disconnected is a failed start; from connected or reconnecting, the
        // same end is a lost connection.
        if (previous == VpnConnectionStatus::connecting) {
            m_notifications.notify(startFailedText(name));
        } else {
            m_notifications.notify(lostText(name));
        }
    }
}
