#include "platform/linux/TrayStatusBar.h"

#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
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

    QMenu *menu() { return &m_menu; }

private:
    const TrayStatusBar &m_bar;
    QMenu m_menu;
    std::vector<std::unique_ptr<TrayMenuItem>> m_items;
};

class TrayItem final : public StatusItem {
public:
    explicit TrayItem(const TrayStatusBar &bar) : m_bar(bar)
    {
        // Desktops that only report a click (and XEmbed trays) get the menu on a left click too,
        // as a status item opens its menu on click.
        QObject::connect(&m_icon, &QSystemTrayIcon::activated, &m_icon,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && m_menu) {
                    m_menu->menu()->popup(QCursor::pos());
                }
            });
    }
    ~TrayItem() override { m_icon.hide(); }

    bool hasButton() const override { return true; }
    void setButtonImage(const std::optional<StatusImage> &image) override
    {
        m_icon.setIcon(m_bar.iconFor(image));
        if (!m_icon.isVisible() && !m_icon.icon().isNull()) {
            m_icon.show();
        }
    }
    void setToolTip(const QString &toolTip) override { m_icon.setToolTip(toolTip); }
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
};

} // namespace

TrayStatusBar::TrayStatusBar(IconLookup assets, IconLookup symbols)
    : m_assets(std::move(assets)), m_symbols(std::move(symbols))
{ }

bool TrayStatusBar::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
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
    const IconLookup &lookup = image->source == StatusImage::Source::asset ? m_assets : m_symbols;
    QIcon icon = lookup ? lookup(image->name) : QIcon();
    icon.setIsMask(image->isTemplate);
    return icon;
}
