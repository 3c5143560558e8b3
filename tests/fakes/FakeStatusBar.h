#pragma once

#include "platform/StatusBar.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// An in-memory status area. What the logic built stays inspectable after the logic released it:
// items and menus keep their state in records that the fake shares with them.
class FakeStatusBar final : public StatusBar {
public:
    struct Entry {
        bool separator = false;
        QString title;
        std::optional<StatusImage> image;
        bool enabled = true;
        bool hidden = false;
        QString keyEquivalent;
        std::function<void()> action;
    };
    struct Menu {
        std::vector<Entry> entries;
        // The entry with this title, or null.
        Entry *entry(const QString &title);
        // Chooses the entry as the user would; returns false when it cannot be chosen (missing,
        // hidden, disabled or without action).
        bool choose(const QString &title);
        // Opens the menu as the desktop does: the logic hears of it first.
        void open();
        std::function<void()> aboutToShow;
    };
    struct Item {
        bool hasButton = true;
        std::optional<StatusImage> buttonImage;
        int buttonImageSets = 0;
        QString toolTip;
        std::shared_ptr<Menu> menu;
        bool released = false;
    };

    // --- scripting: which assets and symbols exist. Every symbol exists unless listed as missing.
    QSet<QString> assets;
    QSet<QString> missingSymbols;
    // Items get a button unless this is false.
    bool itemsHaveButtons = true;

    // --- inspection
    const std::vector<std::shared_ptr<Item>> &items() const { return m_items; }
    Item &lastItem() { return *m_items.back(); }

    // --- StatusBar
    std::unique_ptr<StatusItem> createSquareItem() override;
    std::unique_ptr<StatusMenu> createMenu() override;
    std::optional<StatusImage> imageNamed(const QString &name) const override;
    std::optional<StatusImage> systemSymbol(
        const QString &name, const QString &accessibilityDescription) const override;

private:
    std::vector<std::shared_ptr<Item>> m_items;
};
