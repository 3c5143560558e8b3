#pragma once

#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

// Notifications through the freedesktop notification service (org.freedesktop.Notifications on
// the session bus). Calls are asynchronous and bounded; an error or a missing service is noted in
// the log and otherwise ignored. Each notification replaces the previous one of this program.
class FreedesktopNotifications final : public QObject, public DesktopNotifications {
    Q_OBJECT

public:
    // `applicationName` is shown as the sender; `iconName` and `desktopEntry` name the program's
    // icon and launcher entry.
    FreedesktopNotifications(QDBusConnection bus, QString applicationName, QString iconName,
        QString desktopEntry, QObject *parent = nullptr);

    void notify(const QString &text) override;

    // The id the service gave the last notification (0 before the first answer), and how many
    // calls still wait for their answer.
    uint lastNotificationId() const { return m_lastId; }
    int pendingCalls() const { return m_pending; }

private:
    QDBusConnection m_bus;
    QString m_applicationName;
    QString m_iconName;
    QString m_desktopEntry;
    uint m_lastId = 0;
    int m_pending = 0;
};
