#include "platform/linux/MenuStatusNotifierItem.h"

#include "support/RunTask.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPoint>

#include <gtest/gtest.h>

#include <optional>

// The item as Qt exports it for a QSystemTrayIcon: an object with the item's interface as an
// adaptor that says the item is not a menu.
class FakeQtItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO("D-Bus Introspection",
        "  <interface name=\"org.kde.StatusNotifierItem\">\n"
        "    <property access=\"read\" type=\"b\" name=\"ItemIsMenu\"/>\n"
        "  </interface>\n")
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit FakeQtItemAdaptor(QObject *item) : QDBusAbstractAdaptor(item)
    {
        setAutoRelaySignals(true);
    }
    bool itemIsMenu() const { return false; }
    QString status() const { return currentStatus; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/MenuBar")); }

    QString currentStatus = QStringLiteral("Active");
    QList<QPair<QString, QPoint>> presses;

public slots:
    void Activate(int x, int y) { presses.append({ QStringLiteral("Activate"), QPoint(x, y) }); }
    void ContextMenu(int x, int y)
    {
        presses.append({ QStringLiteral("ContextMenu"), QPoint(x, y) });
    }

signals:
    void NewIcon();
    void NewStatus(const QString &status);
};

// What a panel hears from the item.
class SignalRecorder : public QObject {
    Q_OBJECT

public:
    QStringList heard;

public slots:
    void record(const QDBusMessage &message)
    {
        QStringList words { message.member() };
        for (const QVariant &argument : message.arguments()) {
            words.append(argument.toString());
        }
        heard.append(words.join(QLatin1Char(' ')));
    }
};

namespace {

const QString kPath = QStringLiteral("/StatusNotifierItem");
const QString kInterface = QStringLiteral("org.kde.StatusNotifierItem");

class MenuStatusNotifierItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected()) {
            GTEST_SKIP() << "no session bus (run the tests with scripts/with-session)";
        }
        itemBus = QDBusConnection::connectToBus(
            QDBusConnection::SessionBus, QStringLiteral("fake-tray-item"));
        ASSERT_TRUE(itemBus->registerObject(kPath, &qtItem));
    }

    void TearDown() override
    {
        if (itemBus) {
            itemBus->unregisterObject(kPath);
            QDBusConnection::disconnectFromBus(itemBus->name());
        }
    }

    // A call as a panel makes it, from a connection of its own; the reply, or nothing in time.
    std::optional<QDBusMessage> call(
        const QString &interface, const QString &member, const QVariantList &arguments = {}) const
    {
        QDBusMessage message
            = QDBusMessage::createMethodCall(itemBus->baseService(), kPath, interface, member);
        message.setArguments(arguments);
        QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(message, 5000));
        if (!test::spinUntil([&] { return watcher.isFinished(); })) {
            return std::nullopt;
        }
        return watcher.reply();
    }

    QVariant property(const QString &name) const
    {
        const auto reply = call(QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"), { kInterface, name });
        if (!reply || reply->type() != QDBusMessage::ReplyMessage) {
            return {};
        }
        return reply->arguments().value(0).value<QDBusVariant>().variant();
    }

    QObject qtItem;
    FakeQtItemAdaptor *adaptor = new FakeQtItemAdaptor(&qtItem);
    std::optional<QDBusConnection> itemBus;
};

TEST_F(MenuStatusNotifierItemTest, AnswersForQtsItemAsAMenuAndGivesThePathBack)
{
    ASSERT_EQ(property(QStringLiteral("ItemIsMenu")), QVariant(false));
    auto item = MenuStatusNotifierItem::replace(*itemBus);
    ASSERT_TRUE(item);
    EXPECT_FALSE(MenuStatusNotifierItem::replace(*itemBus)) << "the item was replaced twice";

    EXPECT_EQ(property(QStringLiteral("ItemIsMenu")), QVariant(true));
    EXPECT_EQ(property(QStringLiteral("Status")), QVariant(QStringLiteral("Active")));
    EXPECT_FALSE(property(QStringLiteral("NoSuchProperty")).isValid());

    const auto all = call(QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"), { kInterface });
    ASSERT_TRUE(all && all->type() == QDBusMessage::ReplyMessage);
    const QVariantMap values = qdbus_cast<QVariantMap>(all->arguments().value(0));
    EXPECT_EQ(values.value(QStringLiteral("ItemIsMenu")), QVariant(true));
    EXPECT_EQ(qdbus_cast<QDBusObjectPath>(values.value(QStringLiteral("Menu"))).path(),
        QStringLiteral("/MenuBar"));

    const auto introspection
        = call(QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    ASSERT_TRUE(introspection && introspection->type() == QDBusMessage::ReplyMessage);
    EXPECT_TRUE(introspection->arguments().value(0).toString().contains(
        QStringLiteral("<interface name=\"org.kde.StatusNotifierItem\">")));

    // The clicks reach Qt's item.
    for (const QString &press : { QStringLiteral("Activate"), QStringLiteral("ContextMenu") }) {
        const auto reply = call(kInterface, press, { 12, 34 });
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type(), QDBusMessage::ReplyMessage) << press.toStdString();
    }
    ASSERT_EQ(adaptor->presses.size(), 2);
    EXPECT_EQ(adaptor->presses.at(0), qMakePair(QStringLiteral("Activate"), QPoint(12, 34)));
    EXPECT_EQ(adaptor->presses.at(1), qMakePair(QStringLiteral("ContextMenu"), QPoint(12, 34)));

    item.reset();
    EXPECT_EQ(property(QStringLiteral("ItemIsMenu")), QVariant(false));
}

// A panel reads the item again when the item says that something changed: those signals go out
// once each, from the item's path.
TEST_F(MenuStatusNotifierItemTest, PassesTheItemsChangesOn)
{
    SignalRecorder panel;
    for (const QString &signal : { QStringLiteral("NewIcon"), QStringLiteral("NewStatus") }) {
        ASSERT_TRUE(QDBusConnection::sessionBus().connect(
            itemBus->baseService(), kPath, kInterface, signal, &panel, SLOT(record(QDBusMessage))));
    }
    auto item = MenuStatusNotifierItem::replace(*itemBus);
    ASSERT_TRUE(item);
    emit adaptor->NewIcon();
    adaptor->currentStatus = QStringLiteral("NeedsAttention");
    emit adaptor->NewStatus(adaptor->currentStatus);

    // The replacement itself says the status, so that a panel that read the item before reads
    // it again. Each signal goes out once; the order they reach a listener in is not tested.
    QStringList expected { QStringLiteral("NewStatus Active"), QStringLiteral("NewIcon"),
        QStringLiteral("NewStatus NeedsAttention") };
    EXPECT_TRUE(test::spinUntil([&] { return panel.heard.size() >= expected.size(); }));
    test::drainEvents();
    QStringList heard = panel.heard;
    heard.sort();
    expected.sort();
    EXPECT_EQ(heard, expected);
}

} // namespace

#include "MenuStatusNotifierItemTest.moc"
