#include "platform/linux/FreedesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPointer>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcNotifications, "quillon.platform.notifications")

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A notification service answers at once; one that does not is not waited for.
constexpr int kCallTimeoutMs = 5000;

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QString applicationName,
    QString iconName, QString desktopEntry, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_applicationName(std::move(applicationName)),
      m_iconName(std::move(iconName)), m_desktopEntry(std::move(desktopEntry))
{ }

void FreedesktopNotifications::notify(const QString &text)
{
    if (!m_bus.isConnected()) {
        qCDebug(lcNotifications) << "No session bus; notification not shown";
        return;
    }
    QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    // Normal urgency.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    call << m_applicationName << m_lastId << m_iconName << text << QString() << QStringList()
         << hints << int(-1);
    ++m_pending;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            --m_pending;
            const QDBusPendingReply<uint> reply = *finished;
            if (reply.isError()) {
                qCInfo(lcNotifications) << "Notification not shown:" << reply.error().name();
                return;
            }
            m_lastId = reply.value();
        });
}
