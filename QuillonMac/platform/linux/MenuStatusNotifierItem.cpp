#include "platform/linux/MenuStatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMetaClassInfo>
#include <QMetaMethod>

namespace {

const QString kInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kItemIsMenu = QStringLiteral("ItemIsMenu");

// The item's interface among the D-Bus adaptors of Qt's item object.
QObject *itemAdaptorOf(QObject *item)
{
    if (!item) {
        return nullptr;
    }
    for (QObject *child : item->children()) {
        if (!qobject_cast<QDBusAbstractAdaptor *>(child)) {
            continue;
        }
        const QMetaObject *meta = child->metaObject();
        const int info = meta->indexOfClassInfo("D-Bus Interface");
        if (info >= 0 && QLatin1String(meta->classInfo(info).value()) == kInterface) {
            return child;
        }
    }
    return nullptr;
}

} // namespace

const QString MenuStatusNotifierItem::path = QStringLiteral("/StatusNotifierItem");

std::unique_ptr<MenuStatusNotifierItem> MenuStatusNotifierItem::replaceQtItem()
{
    // Qt gives each tray item a connection of its own, named after the process and a running
    // count (a check whether a tray is available takes a number too).
    for (int count = 1; count <= 64; ++count) {
        const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(count);
        QDBusConnection connection(name);
        if (!connection.isConnected()) {
            continue;
        }
        if (auto item = replace(connection)) {
            return item;
        }
    }
    return nullptr;
}

std::unique_ptr<MenuStatusNotifierItem> MenuStatusNotifierItem::replace(QDBusConnection connection)
{
    QObject *qtItem = connection.objectRegisteredAt(path);
    if (!qtItem || qobject_cast<MenuStatusNotifierItem *>(qtItem)) {
        return nullptr;
    }
    QObject *adaptor = itemAdaptorOf(qtItem);
    if (!adaptor) {
        return nullptr;
    }
    std::unique_ptr<MenuStatusNotifierItem> item(
        new MenuStatusNotifierItem(connection, qtItem, adaptor));
    connection.unregisterObject(path);
    if (!connection.registerVirtualObject(path, item.get())) {
        connection.registerObject(path, qtItem);
        return nullptr;
    }
    // A panel may have read the item between Qt's registration and this one: the new status
    // makes it read the item again.
    item->m_connection.send(
        QDBusMessage::createSignal(path, kInterface, QStringLiteral("NewStatus"))
        << item->value(QStringLiteral("Status")));
    return item;
}

MenuStatusNotifierItem::MenuStatusNotifierItem(
    QDBusConnection connection, QObject *qtItem, QObject *qtAdaptor)
    : m_connection(std::move(connection)), m_qtItem(qtItem), m_qtAdaptor(qtAdaptor)
{
    // Qt's item sends its change signals only from its own registration; they go out from here.
    const QMetaMethod relaySlot = metaObject()->method(metaObject()->indexOfSlot("relay()"));
    const QMetaObject *meta = qtAdaptor->metaObject();
    for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
        const QMetaMethod signal = meta->method(index);
        if (signal.methodType() == QMetaMethod::Signal) {
            connect(qtAdaptor, signal, this, relaySlot);
        }
    }
}

MenuStatusNotifierItem::~MenuStatusNotifierItem()
{
    if (m_connection.isConnected() && m_connection.objectRegisteredAt(path) == this) {
        m_connection.unregisterObject(path);
        if (m_qtItem) {
            m_connection.registerObject(path, m_qtItem);
        }
    }
}

QString MenuStatusNotifierItem::introspect(const QString & /*path*/) const
{
    if (!m_qtAdaptor) {
        return {};
    }
    const QMetaObject *meta = m_qtAdaptor->metaObject();
    const int info = meta->indexOfClassInfo("D-Bus Introspection");
    return info >= 0 ? QString::fromUtf8(meta->classInfo(info).value()) : QString();
}

QVariant MenuStatusNotifierItem::value(const QString &property) const
{
    if (property == kItemIsMenu) {
        return true;
    }
    if (!m_qtAdaptor
        || m_qtAdaptor->metaObject()->indexOfProperty(property.toUtf8().constData()) < 0) {
        return {};
    }
    return m_qtAdaptor->property(property.toUtf8().constData());
}

QVariantMap MenuStatusNotifierItem::values() const
{
    QVariantMap all;
    if (!m_qtAdaptor) {
        return all;
    }
    const QMetaObject *meta = m_qtAdaptor->metaObject();
    for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index) {
        const QString name = QString::fromLatin1(meta->property(index).name());
        all.insert(name, value(name));
    }
    return all;
}

bool MenuStatusNotifierItem::handleMessage(
    const QDBusMessage &message, const QDBusConnection &connection)
{
    const QDBusConnection &bus = connection;
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    if (message.interface() == kProperties) {
        if (member == QLatin1String("Get") && message.signature() == QLatin1String("ss")) {
            const QVariant found = arguments.at(0).toString() == kInterface
                ? value(arguments.at(1).toString())
                : QVariant();
            bus.send(found.isValid()
                    ? message.createReply(QVariant::fromValue(QDBusVariant(found)))
                    : message.createErrorReply(QDBusError::UnknownProperty,
                        QStringLiteral("No property %1").arg(arguments.at(1).toString())));
            return true;
        }
        if (member == QLatin1String("GetAll") && message.signature() == QLatin1String("s")) {
            bus.send(message.createReply(
                arguments.at(0).toString() == kInterface ? values() : QVariantMap()));
            return true;
        }
        bus.send(message.createErrorReply(
            QDBusError::PropertyReadOnly, QStringLiteral("The item's properties are read-only")));
        return true;
    }
    if (!message.interface().isEmpty() && message.interface() != kInterface) {
        return false; // introspection and the peer interface are Qt's
    }
    // The clicks and the scroll go to Qt's item, which hands them to the tray icon.
    const bool atPoint = member == QLatin1String("Activate")
        || member == QLatin1String("ContextMenu") || member == QLatin1String("SecondaryActivate");
    if (atPoint && message.signature() == QLatin1String("ii")) {
        if (m_qtAdaptor) {
            QMetaObject::invokeMethod(m_qtAdaptor, member.toLatin1().constData(),
                Q_ARG(int, arguments.at(0).toInt()), Q_ARG(int, arguments.at(1).toInt()));
        }
        bus.send(message.createReply());
        return true;
    }
    if (member == QLatin1String("Scroll") && message.signature() == QLatin1String("is")) {
        if (m_qtAdaptor) {
            QMetaObject::invokeMethod(m_qtAdaptor, "Scroll", Q_ARG(int, arguments.at(0).toInt()),
                Q_ARG(QString, arguments.at(1).toString()));
        }
        bus.send(message.createReply());
        return true;
    }
    return false;
}

void MenuStatusNotifierItem::relay()
{
    if (!sender() || senderSignalIndex() < 0) {
        return;
    }
    const QString signal
        = QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name());
    QDBusMessage out = QDBusMessage::createSignal(path, kInterface, signal);
    if (signal == QLatin1String("NewStatus")) {
        out << value(QStringLiteral("Status"));
    }
    m_connection.send(out);
}
