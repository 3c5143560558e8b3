#pragma once

#include "platform/StatusBar.h"

#include <QIcon>

#include <functional>

// The status area of a Linux desktop: a QSystemTrayIcon (StatusNotifierItem or XEmbed tray)
// with a QMenu. The tray opens the menu on a left click as well as on the context click.
class TrayStatusBar final : public StatusBar {
public:
    // Looks an image up by name; a null icon when there is none.
    using IconLookup = std::function<QIcon(const QString &name)>;

    TrayStatusBar(IconLookup assets, IconLookup symbols);

    // Whether the desktop shows tray items at all.
    static bool isAvailable();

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
};
