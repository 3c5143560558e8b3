#include "platform/linux/TrayStatusBar.h"

#include "platform/linux/MenuStatusNotifierItem.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>

#include <vector>

namespace {

class TrayMenuItem final : public StatusMenuItem {
public:
    TrayMenuItem(QAction *action, const TrayStatusBar &bar) : m_action(action), m_bar(bar) { }
    void setTitle(const QString &title) override { m_action->setText(title); }
    void setImage(const std::optional<StatusImage> &image) override
    {
        m_action->setIcon(m_bar.iconFor(image));
        m_action->setIconVisibleInMenu(image.has_value());
    }
    void setEnabled(bool enabled) override { m_action->setEnabled(enabled); }
    void setHidden(bool hidden) override { m_action->setVisible(!hidden); }

private:
    QAction *m_action;
    const TrayStatusBar &m_bar;
};

class TrayMenu final : public StatusMenu {
public:
    explicit TrayMenu(const TrayStatusBar &bar) : m_bar(bar)
    {
        m_menu.setAccessibleName(QStringLiteral("Brivane"));
    }

    StatusMenuItem *addItem(
        const QString &title, std::function<void()> action, const QString &keyEquivalent) override
    {
        QAction *entry = m_menu.addAction(title);
        entry->setIconVisibleInMenu(false);
        if (action) {
            QObject::connect(entry, &QAction::triggered, entry, [action] { action(); });
        } else {
            // An informational line, shown greyed like a menu line without a command.
            entry->setEnabled(false);
        }
        if (!keyEquivalent.isEmpty()) {
            entry->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + keyEquivalent.toUpper()));
        }
        m_items.push_back(std::make_unique<TrayMenuItem>(entry, m_bar));
        return m_items.back().get();
    }

    void addSeparator() override { m_menu.addSeparator(); }
    void setAboutToShow(std::function<void()> handler) override
    {
        QObject::disconnect(m_aboutToShow);
        // The panel's menu over D-Bus reports its opening here too.
        m_aboutToShow = QObject::connect(&m_menu, &QMenu::aboutToShow, &m_menu, std::move(handler));
    }

    QMenu *menu() { return &m_menu; }

private:
    const TrayStatusBar &m_bar;
    QMenu m_menu;
    std::vector<std::unique_ptr<TrayMenuItem>> m_items;
    QMetaObject::Connection m_aboutToShow;
};

class TrayItem final : public StatusItem {
public:
    explicit TrayItem(const TrayStatusBar &bar) : m_bar(bar)
    {
        // A status item opens its menu on a left click too. A panel that shows the menu itself
        // (StatusNotifierItem over D-Bus) does so for every click, as the item says it is a menu;
        // the item then has no geometry of its own, and no second menu is shown. An XEmbed tray
        // leaves the menu to the item: it opens beside the icon.
        QObject::connect(&m_icon, &QSystemTrayIcon::activated, &m_icon,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && m_menu) {
                    showMenuBesideIcon();
                }
            });
    }
    ~TrayItem() override
    {
        m_panelItem.reset();
        m_icon.hide();
    }

    bool hasButton() const override { return true; }
    void setButtonImage(const std::optional<StatusImage> &image) override
    {
        m_icon.setIcon(m_bar.iconFor(image));
        if (!m_icon.isVisible() && !m_icon.icon().isNull()) {
            m_icon.show();
            // Over D-Bus the item is a menu, so that every panel shows it on a left click.
            m_panelItem = MenuStatusNotifierItem::replaceQtItem();
        }
    }
    void setToolTip(const QString &toolTip) override { m_icon.setToolTip(toolTip); }

    void showMenuBesideIcon()
    {
        const QRect icon = m_icon.geometry();
        if (!icon.isValid()) {
            return;
        }
        QMenu *menu = m_menu->menu();
        const QScreen *screen = QGuiApplication::screenAt(icon.center());
        const QRect area = screen ? screen->availableGeometry() : QRect();
        // Below an icon in the upper half of the screen, above one in the lower half.
        const bool below = !area.isValid() || icon.center().y() < area.center().y();
        const QPoint at = below ? icon.bottomLeft() + QPoint(0, 1)
                                : QPoint(icon.left(), icon.top() - menu->sizeHint().height());
        menu->popup(at);
    }
    void setMenu(std::unique_ptr<StatusMenu> menu) override
    {
        auto *tray = static_cast<TrayMenu *>(menu.get());
        m_icon.setContextMenu(tray->menu());
        m_menu.reset(static_cast<TrayMenu *>(menu.release()));
    }

private:
    const TrayStatusBar &m_bar;
    // The menu outlives the icon that shows it.
    std::unique_ptr<TrayMenu> m_menu;
    QSystemTrayIcon m_icon;
    std::unique_ptr<MenuStatusNotifierItem> m_panelItem;
};

} // namespace

TrayStatusBar::TrayStatusBar(IconLookup assets, IconLookup symbols, QString themedPrefix,
    std::function<bool()> panelDrawsThemed)
    : m_assets(std::move(assets)), m_symbols(std::move(symbols)),
      m_themedPrefix(std::move(themedPrefix)), m_panelDrawsThemed(std::move(panelDrawsThemed))
{ }

bool TrayStatusBar::panelDrawsThemedIcons()
{
    // The same test Qt makes before it picks the D-Bus tray.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()
        || !bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher")
        << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

QString TrayStatusBar::themedIconName(const QString &prefix, const StatusImage &image)
{
    if (image.source == StatusImage::Source::asset) {
        return prefix + QStringLiteral("-symbolic");
    }
    QString symbol = image.name;
    symbol.replace(QLatin1Char('.'), QLatin1Char('-'));
    return prefix + QLatin1Char('-') + symbol + QStringLiteral("-symbolic");
}

std::unique_ptr<StatusItem> TrayStatusBar::createSquareItem()
{
    return std::make_unique<TrayItem>(*this);
}

std::unique_ptr<StatusMenu> TrayStatusBar::createMenu()
{
    return std::make_unique<TrayMenu>(*this);
}

std::optional<StatusImage> TrayStatusBar::imageNamed(const QString &name) const
{
    if (!m_assets || m_assets(name).isNull()) {
        return std::nullopt;
    }
    return StatusImage { StatusImage::Source::asset, name, {}, false };
}

std::optional<StatusImage> TrayStatusBar::systemSymbol(
    const QString &name, const QString &accessibilityDescription) const
{
    if (!m_symbols || m_symbols(name).isNull()) {
        return std::nullopt;
    }
    return StatusImage { StatusImage::Source::symbol, name, accessibilityDescription, false };
}

QIcon TrayStatusBar::iconFor(const std::optional<StatusImage> &image) const
{
    if (!image) {
        return {};
    }
    if (!m_usesThemedIcons) {
        m_usesThemedIcons = !m_themedPrefix.isEmpty() && m_panelDrawsThemed && m_panelDrawsThemed();
    }
    if (*m_usesThemedIcons) {
        const QString themed = themedIconName(m_themedPrefix, *image);
        if (QIcon::hasThemeIcon(themed)) {
            return QIcon::fromTheme(themed);
        }
    }
    const IconLookup &lookup = image->source == StatusImage::Source::asset ? m_assets : m_symbols;
    QIcon icon = lookup ? lookup(image->name) : QIcon();
    icon.setIsMask(image->isTemplate);
    return icon;
}
