#include "platform/linux/FreedesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The freedesktop notification service as a test sees it: every call it gets, answered with
// increasing ids. It is registered on the test's own session bus, over a connection of its own.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout;
    };
    QList<Call> calls;

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &icon,
        const QString &summary, const QString &body, const QStringList & /*actions*/,
        const QVariantMap &hints, int timeout)
    {
        calls.append({ appName, replacesId, icon, summary, body, hints, timeout });
        return uint(calls.size()) + 40;
    }
};

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

// Lets both ends of the bus talk until `done` holds; bounded, since the bus is outside the test.
template <typename Done> bool spinUntil(Done done)
{
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return done();
}

// The bus has one notification service name, which one case offers and the other needs absent,
// and the test processes run side by side on one session bus: the cases take turns, each holding
// this lock for its whole run.
class BusNameTurn {
public:
    BusNameTurn()
        : m_fd(::open(QFile::encodeName(QDir::tempPath()
                          + QStringLiteral("/quillon-notifications-test-%1.lock").arg(::getuid()))
                          .constData(),
            O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_EX);
        }
    }
    ~BusNameTurn()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    BusNameTurn(const BusNameTurn &) = delete;
    BusNameTurn &operator=(const BusNameTurn &) = delete;

private:
    int m_fd;
};

class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected()) {
            GTEST_SKIP() << "no session bus (run the tests with scripts/with-session)";
        }
    }

    void TearDown() override
    {
        if (serviceBus) {
            serviceBus->unregisterService(kService);
            serviceBus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            QDBusConnection::disconnectFromBus(serviceBus->name());
        }
    }

    bool offerService()
    {
        serviceBus = QDBusConnection::connectToBus(
            QDBusConnection::SessionBus, QStringLiteral("fake-notification-service"));
        return serviceBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                   &service, QDBusConnection::ExportAllSlots)
            && serviceBus->registerService(kService);
    }

    const BusNameTurn turn; // first: held until everything below has gone
    FakeNotificationService service;
    std::optional<QDBusConnection> serviceBus;
    FreedesktopNotifications notifications { QDBusConnection::sessionBus(),
        QStringLiteral("Quillon"), QStringLiteral("com.brivane.quillon"),
        QStringLiteral("com.brivane.quillon") };
};

TEST_F(NotificationsTest, ASentenceReachesTheServiceAndTheNextReplacesIt)
{
    if (!offerService()) {
        GTEST_SKIP() << "another notification service owns the name on this bus";
    }
    notifications.notify(QStringLiteral("The VPN connection to Tokyo was lost."));
    ASSERT_TRUE(spinUntil([this] { return service.calls.size() == 1; }));
    const FakeNotificationService::Call first = service.calls.first();
    EXPECT_EQ(first.appName, QStringLiteral("Quillon"));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.icon, QStringLiteral("com.brivane.quillon"));
    EXPECT_EQ(first.summary, QStringLiteral("The VPN connection to Tokyo was lost."));
    EXPECT_TRUE(first.body.isEmpty());
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(),
        QStringLiteral("com.brivane.quillon"));
    EXPECT_EQ(first.timeout, -1);

    // Once the first answer is in, the next one takes its place.
    ASSERT_TRUE(spinUntil([this] { return notifications.pendingCalls() == 0; }));
    EXPECT_EQ(notifications.lastNotificationId(), 41u);
    notifications.notify(QStringLiteral("The VPN could not connect to Tokyo."));
    ASSERT_TRUE(spinUntil([this] { return service.calls.size() == 2; }));
    EXPECT_EQ(service.calls.at(1).replacesId, 41u);
}

TEST_F(NotificationsTest, WithoutAServiceNothingBreaks)
{
    if (QDBusConnection::sessionBus().interface()->isServiceRegistered(kService)) {
        GTEST_SKIP() << "a notification service runs on this bus";
    }
    notifications.notify(QStringLiteral("The VPN connection to Tokyo was lost."));
    notifications.notify(QStringLiteral("The VPN could not connect to Tokyo."));
    // The calls end in errors, which are only logged.
    EXPECT_TRUE(spinUntil([this] { return notifications.pendingCalls() == 0; }));
    EXPECT_EQ(notifications.lastNotificationId(), 0u);
}

} // namespace

#include "NotificationsTest.moc"
