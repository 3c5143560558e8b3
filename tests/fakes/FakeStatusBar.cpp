/*
 * Builds status items and menus whose state lives in shared records, so a test can read and drive
 * them while the logic holds only the abstract handles. createSquareItem keeps one reference to
 * each item record in the fake and gives another to the FakeItem. A menu's record becomes
 * reachable from the item record once setMenu links the two. From there a test calls open or
 * choose to run the handlers that the logic stored.
 */
#include "FakeStatusBar.h"

namespace {

// Refers to its entry by index, not by pointer, because adding entries may reallocate the vector.
// FakeMenu only appends, so an index keeps naming the same entry.
class FakeMenuItem final : public StatusMenuItem {
public:
    FakeMenuItem(std::shared_ptr<FakeStatusBar::Menu> menu, std::size_t index)
        : m_menu(std::move(menu)), m_index(index)
    { }
    void setTitle(const QString &title) override { entry().title = title; }
    void setImage(const std::optional<StatusImage> &image) override { entry().image = image; }
    void setEnabled(bool enabled) override { entry().enabled = enabled; }
    void setHidden(bool hidden) override { entry().hidden = hidden; }

private:
    FakeStatusBar::Entry &entry() { return m_menu->entries.at(m_index); }
    std::shared_ptr<FakeStatusBar::Menu> m_menu;
    std::size_t m_index;
};

class FakeMenu final : public StatusMenu {
public:
    FakeMenu() : m_state(std::make_shared<FakeStatusBar::Menu>()) { }
    StatusMenuItem *addItem(
        const QString &title, std::function<void()> action, const QString &keyEquivalent) override
    {
        FakeStatusBar::Entry entry;
        entry.title = title;
        entry.action = std::move(action);
        entry.keyEquivalent = keyEquivalent;
        m_state->entries.push_back(std::move(entry));
        // Separators take up an index too: an item, a separator and an item give the two items
        // indexes 0 and 2.
        m_items.push_back(std::make_unique<FakeMenuItem>(m_state, m_state->entries.size() - 1));
        // The menu owns the item, so this pointer is good only while the FakeMenu lives.
        return m_items.back().get();
    }
    void addSeparator() override
    {
        FakeStatusBar::Entry entry;
        entry.separator = true;
        m_state->entries.push_back(std::move(entry));
    }
    void setAboutToShow(std::function<void()> handler) override
    {
        m_state->aboutToShow = std::move(handler);
    }
    std::shared_ptr<FakeStatusBar::Menu> state() const { return m_state; }

private:
    std::shared_ptr<FakeStatusBar::Menu> m_state;
    std::vector<std::unique_ptr<FakeMenuItem>> m_items;
};

class FakeItem final : public StatusItem {
public:
    explicit FakeItem(std::shared_ptr<FakeStatusBar::Item> state) : m_state(std::move(state)) { }
    // The fake still holds the record, so the flag can be read after the item is gone.
    ~FakeItem() override { m_state->released = true; }
    bool hasButton() const override { return m_state->hasButton; }
    void setButtonImage(const std::optional<StatusImage> &image) override
    {
        m_state->buttonImage = image;
        ++m_state->buttonImageSets;
    }
    void setToolTip(const QString &toolTip) override { m_state->toolTip = toolTip; }
    void setMenu(std::unique_ptr<StatusMenu> menu) override
    {
        // The cast is unchecked: the menu must be a non-null FakeMenu, as createMenu returns.
        auto *fake = static_cast<FakeMenu *>(menu.get());
        m_state->menu = fake->state();
        m_menu = std::move(menu);
    }

private:
    std::shared_ptr<FakeStatusBar::Item> m_state;
    std::unique_ptr<StatusMenu> m_menu;
};

} // namespace

FakeStatusBar::Entry *FakeStatusBar::Menu::entry(const QString &title)
{
    // With duplicate titles the first entry wins, and hidden or disabled entries are found as
    // well. The pointer holds until entries are added.
    for (auto &e : entries) {
        if (!e.separator && e.title == title) {
            return &e;
        }
    }
    return nullptr;
}

void FakeStatusBar::Menu::open()
{
    if (aboutToShow) {
        // Runs a copy, so the handler may replace aboutToShow while it runs.
        auto handler = aboutToShow;
        handler();
    }
}

bool FakeStatusBar::Menu::choose(const QString &title)
{
    Entry *e = entry(title);
    if (!e || e->hidden || !e->enabled || !e->action) {
        return false;
    }
    // A copy: the action may rebuild the menu.
    auto action = e->action;
    action();
    return true;
}

std::unique_ptr<StatusItem> FakeStatusBar::createSquareItem()
{
    auto state = std::make_shared<Item>();
    state->hasButton = itemsHaveButtons;
    m_items.push_back(state);
    return std::make_unique<FakeItem>(state);
}

std::unique_ptr<StatusMenu> FakeStatusBar::createMenu()
{
    return std::make_unique<FakeMenu>();
}

std::optional<StatusImage> FakeStatusBar::imageNamed(const QString &name) const
{
    if (!assets.contains(name)) {
        return std::nullopt;
    }
    return StatusImage { StatusImage::Source::asset, name, {}, false };
}

std::optional<StatusImage> FakeStatusBar::systemSymbol(
    const QString &name, const QString &accessibilityDescription) const
{
    if (missingSymbols.contains(name)) {
        return std::nullopt;
    }
    return StatusImage { StatusImage::Source::symbol, name, accessibilityDescription, false };
}
