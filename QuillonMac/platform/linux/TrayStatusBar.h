#pragma once

#include "platform/StatusBar.h"

#include <QIcon>

#include <functional>
#include <optional>

// The status area of a Linux desktop: a QSystemTrayIcon (StatusNotifierItem or XEmbed tray)
// with a QMenu. The menu opens on the context click and, where the item places it itself (XEmbed),
// beside the icon on a left click.
class TrayStatusBar final : public StatusBar {
public:
    // Looks an image up by name; a null icon when there is none.
    using IconLookup = std::function<QIcon(const QString &name)>;

    // With a `themedPrefix` (the application identifier), and where `panelDrawsThemed` says the
    // panel draws the item itself (asked once, when the first image is needed, so that the start
    // does not wait for the bus), images whose "-symbolic" icon is installed in the icon theme are
    // handed to the panel by that name, so that the panel draws them in its own colours; the
    // others, and all without a prefix, are drawn here.
    TrayStatusBar(IconLookup assets, IconLookup symbols, QString themedPrefix = {},
        std::function<bool()> panelDrawsThemed = &TrayStatusBar::panelDrawsThemedIcons);

    // Whether the panel draws the item's icons itself, by theme name (a StatusNotifierItem host
    // on the session bus); an XEmbed tray draws the images it is given.
    static bool panelDrawsThemedIcons();
    // The theme name of the image's "-symbolic" icon: "<prefix>-symbolic" for the logo assets,
    // "<prefix>-<symbol with dots as dashes>-symbolic" for symbols.
    static QString themedIconName(const QString &prefix, const StatusImage &image);

    std::unique_ptr<StatusItem> createSquareItem() override;
    std::unique_ptr<StatusMenu> createMenu() override;
    std::optional<StatusImage> imageNamed(const QString &name) const override;
    std::optional<StatusImage> systemSymbol(
        const QString &name, const QString &accessibilityDescription) const override;

    // The icon that draws the image; a template image becomes a mask, which desktops that know
    // the notion recolour to their panel's text colour.
    QIcon iconFor(const std::optional<StatusImage> &image) const;

private:
    IconLookup m_assets;
    IconLookup m_symbols;
    QString m_themedPrefix;
    std::function<bool()> m_panelDrawsThemed;
    mutable std::optional<bool> m_usesThemedIcons;
};
