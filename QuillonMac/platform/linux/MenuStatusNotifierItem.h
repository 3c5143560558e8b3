#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QPointer>

#include <memory>

// Qt's StatusNotifierItem (the D-Bus side of a QSystemTrayIcon) tells the panel that the item is
// not only a menu, so a panel that honours that (KDE Plasma) sends a left click to the program as
// Activate instead of showing the menu, and the program has no way to ask the panel for it. This
// object takes the place of Qt's item at its path on the item's own connection and answers for it,
// property for property and method for method, except that the item is a menu (`ItemIsMenu`); it
// passes the item's change signals on. The menu itself (com.canonical.dbusmenu) stays Qt's.
class MenuStatusNotifierItem final : public QDBusVirtualObject {
    Q_OBJECT

public:
    static const QString path;

    // Takes the place of the item that this process's shown QSystemTrayIcon registered; nothing
    // when there is none (an XEmbed tray, no session bus, or a Qt that exports its item otherwise),
    // and the tray then works as Qt made it.
    static std::unique_ptr<MenuStatusNotifierItem> replaceQtItem();
    // The same on one connection, where Qt's item is registered at `path`.
    static std::unique_ptr<MenuStatusNotifierItem> replace(QDBusConnection connection);

    // Gives the path back to Qt's item when it still holds it.
    ~MenuStatusNotifierItem() override;

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private slots:
    void relay();

private:
    MenuStatusNotifierItem(QDBusConnection connection, QObject *qtItem, QObject *qtAdaptor);
    QVariant value(const QString &property) const;
    QVariantMap values() const;

    QDBusConnection m_connection;
    QPointer<QObject> m_qtItem;
    QPointer<QObject> m_qtAdaptor;
};
