#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// An image of the status area: one of the application's image assets or a named system symbol.
// A template image is drawn in the colour of the surrounding text instead of its own colours.
struct StatusImage {
    enum class Source { asset, symbol };

    Source source = Source::asset;
    QString name;
    QString accessibilityDescription;
    bool isTemplate = false;

    friend bool operator==(const StatusImage &, const StatusImage &) = default;
};

// One entry of a status menu. The menu owns it.
class StatusMenuItem {
public:
    virtual ~StatusMenuItem() = default;

    virtual void setTitle(const QString &title) = 0;
    // No image when empty.
    virtual void setImage(const std::optional<StatusImage> &image) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setHidden(bool hidden) = 0;
};

// The drop-down menu of a status item.
class StatusMenu {
public:
    virtual ~StatusMenu() = default;

    // An entry that runs `action` when chosen (none: informational). The key equivalent is one
    // key that works with the platform's default modifier; empty for none.
    virtual StatusMenuItem *addItem(
        const QString &title, std::function<void()> action = {}, const QString &keyEquivalent = {})
        = 0;
    virtual void addSeparator() = 0;
    // Runs `handler` each time the menu is about to open, so that it can be brought up to date
    // before it shows.
    virtual void setAboutToShow(std::function<void()> handler) = 0;
};

// One item in the system's status area: a button that shows an image and opens the menu.
class StatusItem {
public:
    virtual ~StatusItem() = default;

    virtual bool hasButton() const = 0;
    // The button shows the image only, no title.
    virtual void setButtonImage(const std::optional<StatusImage> &image) = 0;
    virtual void setToolTip(const QString &toolTip) = 0;
    virtual void setMenu(std::unique_ptr<StatusMenu> menu) = 0;
};

// The system's status area (the menu bar's status items, the tray on Linux desktops).
class StatusBar {
public:
    virtual ~StatusBar() = default;

    // A new item of square length, shown while it lives.
    virtual std::unique_ptr<StatusItem> createSquareItem() = 0;
    virtual std::unique_ptr<StatusMenu> createMenu() = 0;

    // The image of the application's asset with this name, or none when there is no such asset.
    virtual std::optional<StatusImage> imageNamed(const QString &name) const = 0;
    // The named system symbol, or none when the platform has no such symbol.
    virtual std::optional<StatusImage> systemSymbol(
        const QString &name, const QString &accessibilityDescription = {}) const = 0;
};
