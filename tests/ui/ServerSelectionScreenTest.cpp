/*
 * Tests the server selection screen from outside: which row is marked, when SAVE exists, what the
 * callbacks receive and how a long list is filled. The fixture opens the screen, finds rows and
 * buttons by name and collects the callbacks' results in its own fields. A list of up to
 * kFirstRowCount servers has its rows when the constructor returns; a longer one gets the rest
 * from the event loop. A test of a long list must therefore call test::drainEvents() before it
 * looks at the whole, while tests of a half-built list act before that call.
 */
#include "UiTestSupport.h"

#include "support/RunTask.h"
#include "ui/Divider.h"
#include "ui/ServerSelectionRow.h"
#include "ui/ServerSelectionScreen.h"

#include <QKeySequence>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// The address is derived from the id, "de" giving "de.example.com", so two calls with the same
// arguments build equal records. Tests rely on this to compare a saved record with a freshly made
// one.
VpnServer server(const QString &id, const QString &name)
{
    VpnServer server;
    server.id = id;
    server.name = name;
    server.address = id + QStringLiteral(".example.com");
    server.port = 443;
    return server;
}

// `count` servers with ids "<prefix>0", "<prefix>1", ...
QList<VpnServer> numberedServers(int count, const QString &prefix)
{
    QList<VpnServer> servers;
    for (int i = 0; i < count; ++i) {
        // The name leaves out the prefix: "old3" and "new3" are both called "Server 3", so tests
        // that replace one list by another compare ids.
        servers.append(server(prefix + QString::number(i), QStringLiteral("Server %1").arg(i)));
    }
    return servers;
}

// The list as it should be laid out: each server's id, with "-" for the divider between rows.
QStringList listingOf(const QList<VpnServer> &servers)
{
    QStringList listing;
    for (const VpnServer &each : servers) {
        // The divider goes in front of each id but the first, so three servers give five entries,
        // one gives one and an empty list gives none.
        if (!listing.isEmpty()) {
            listing.append(QStringLiteral("-"));
        }
        listing.append(each.id);
    }
    return listing;
}

// A shown selection screen over three servers, recording what it hands back.
class ServerSelectionScreenTest : public ::testing::Test {
protected:
    // Has to run before the lookup helpers below, which read `screen` without a null check. Tests
    // that need to see the screen before its events have run build it themselves instead.
    void open(QList<VpnServer> servers, const QString &activeServerId)
    {
        screen = std::make_unique<ServerSelectionScreen>(
            std::move(servers), activeServerId, [this] { ++dismissals; },
            [this](const VpnServer &chosen) { saved.append(chosen); });
        screen->resize(430, 620);
        uitest::showAndSettle(screen.get());
    }

    QList<VpnServer> threeServers() const
    {
        return { server("sg", "Singapore"), server("de", "Germany"), server("us", "USA") };
    }

    // Searches anew on each call, so the answer fits the rows that exist at that moment, also
    // after setServers().
    ServerSelectionRow *row(const char *name) const
    {
        return uitest::findByName<ServerSelectionRow>(screen.get(), QString::fromUtf8(name));
    }

    // Null while the screen offers nothing to save; the tests take that as the sign that the
    // button is absent.
    QAbstractButton *saveButton() const
    {
        return uitest::findByName<QAbstractButton>(screen.get(), QStringLiteral("SAVE"));
    }

    // Returns names as a list rather than a single one, so that a second marked row would show up
    // as a failure. A row counts only if neither it nor a parent below the screen is hidden.
    QStringList markedRows() const
    {
        QStringList marked;
        for (auto *r : screen->findChildren<ServerSelectionRow *>()) {
            if (r->isVisibleTo(screen.get()) && r->isSelected()) {
                marked.append(r->server().name);
            }
        }
        return marked;
    }

    // Clicks with the mouse at the centre. The widget must not be null, since its rectangle is
    // read first.
    void press(QWidget *widget) { uitest::clickAt(widget, widget->rect().center()); }

    // The list's entries in layout order: each row's server id, "-" for a divider; "*" follows
    // the id of a marked row.
    QStringList listing() const
    {
        QWidget *list = nullptr;
        for (QWidget *widget : screen->findChildren<QWidget *>()) {
            if (widget->accessibleName() == QStringLiteral("Servers")) {
                list = widget;
            }
        }
        // ASSERT_NE cannot be used in a method that returns a value, so the failure is only
        // recorded here and the loop condition guards against the null list.
        EXPECT_NE(list, nullptr);
        QStringList entries;
        for (int i = 0; list && i < list->layout()->count(); ++i) {
            // Null for a layout item that is not a widget, such as a spacer. Both casts then give
            // null too and the item adds no entry.
            QWidget *item = list->layout()->itemAt(i)->widget();
            if (auto *r = qobject_cast<ServerSelectionRow *>(item)) {
                entries.append(r->server().id);
            } else if (qobject_cast<Divider *>(item)) {
                entries.append(QStringLiteral("-"));
            }
        }
        return entries;
    }

    // Companion to listing(), which gives the ids without their marks. Unlike markedRows() it asks
    // only for the row's own hidden flag, not for that of its parents.
    QStringList markedIds() const
    {
        QStringList marked;
        for (auto *r : screen->findChildren<ServerSelectionRow *>()) {
            if (!r->isHidden() && r->isSelected()) {
                marked.append(r->server().id);
            }
        }
        return marked;
    }

    // Null until open() or the test itself creates the screen.
    std::unique_ptr<ServerSelectionScreen> screen;
    int dismissals = 0;
    // Each save appends, so a size of 1 also proves that the callback ran just once.
    QList<VpnServer> saved;
};

TEST_F(ServerSelectionScreenTest, OpensWithTheActiveServerMarkedAndNoSaveButton)
{
    open(threeServers(), QStringLiteral("de"));
    EXPECT_EQ(markedRows(), QStringList { QStringLiteral("Germany") });
    EXPECT_EQ(saveButton(), nullptr);
    ASSERT_NE(row("Germany"), nullptr);
    // The mark is checked by its symbol, for what is drawn, and below by the accessible state, for
    // what a screen reader announces.
    EXPECT_EQ(row("Germany")->markSymbol(), QStringLiteral("largecircle.fill.circle"));
    EXPECT_EQ(row("USA")->markSymbol(), QStringLiteral("circle"));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(row("Germany"))->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(row("USA"))->state().checked);
}

TEST_F(ServerSelectionScreenTest, AnAmpersandInANameIsTextNotAShortcut)
{
    open({ server("rd", "R&D Lab"), server("sg", "Singapore") }, QStringLiteral("sg"));
    ServerSelectionRow *lab = row("R&D Lab");
    ASSERT_NE(lab, nullptr);
    // As plain button text "R&D Lab" would yield the shortcut Alt+D. An empty result means that
    // text() holds no ampersand acting as a mnemonic, while the accessible name below still has to
    // read "R&D Lab".
    EXPECT_TRUE(QKeySequence::mnemonic(lab->text()).isEmpty());
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(lab);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("R&D Lab"));
}

TEST_F(ServerSelectionScreenTest, MarkingAnotherServerShowsSaveAndMarkingTheActiveOneHidesIt)
{
    open(threeServers(), QStringLiteral("de"));
    press(row("USA"));
    EXPECT_EQ(markedRows(), QStringList { QStringLiteral("USA") });
    EXPECT_NE(saveButton(), nullptr);

    // Goes through the accessibility interface instead of the mouse, so both ways of choosing a
    // row are covered.
    uitest::pressAccessibly(row("Germany"));
    EXPECT_EQ(markedRows(), QStringList { QStringLiteral("Germany") });
    EXPECT_EQ(saveButton(), nullptr);
    // Gone, not hidden: a screen reader finds no SAVE either.
    EXPECT_FALSE(uitest::accessibleTreeHolds(screen.get(), QStringLiteral("SAVE")));
    // Marking alone reaches neither callback; only SAVE and Dismiss do.
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(dismissals, 0);
}

TEST_F(ServerSelectionScreenTest, SaveHandsBackTheMarkedRecordAndDoesNotDismiss)
{
    open(threeServers(), QStringLiteral("de"));
    press(row("Singapore"));
    press(saveButton());
    ASSERT_EQ(saved.size(), 1);
    // Compares the whole record, address and port included, not just the id.
    EXPECT_EQ(saved.first(), server("sg", "Singapore"));
    // Saving does not run the dismiss callback, so closing the screen is up to whoever receives
    // the record.
    EXPECT_EQ(dismissals, 0);
}

TEST_F(ServerSelectionScreenTest, DismissAfterMarkingChangesNothing)
{
    open(threeServers(), QStringLiteral("de"));
    press(row("USA"));
    press(uitest::findByName<QAbstractButton>(screen.get(), QStringLiteral("Dismiss")));
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(ServerSelectionScreenTest, AnActiveIdMissingFromTheListMarksNothingAndAnyRowOffersSave)
{
    // No row has the id "gone", so nothing is marked at first, and whichever row is pressed
    // differs from the active id and brings up SAVE.
    open(threeServers(), QStringLiteral("gone"));
    EXPECT_TRUE(markedRows().isEmpty());
    EXPECT_EQ(saveButton(), nullptr);
    press(row("Germany"));
    ASSERT_NE(saveButton(), nullptr);
    press(saveButton());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().id, QStringLiteral("de"));
}

TEST_F(ServerSelectionScreenTest, AnEmptyListShowsNoRowsAndNoSave)
{
    open({}, QStringLiteral("de"));
    EXPECT_TRUE(screen->findChildren<ServerSelectionRow *>().isEmpty());
    EXPECT_EQ(saveButton(), nullptr);
}

TEST_F(ServerSelectionScreenTest, ADividerFollowsEveryRowButTheLast)
{
    open(threeServers(), QStringLiteral("de"));
    // Reaches the list through a row's parent, so this check does not depend on the accessible
    // name that listing() searches for.
    QWidget *list = row("Singapore")->parentWidget();
    QStringList order;
    for (int i = 0; i < list->layout()->count(); ++i) {
        QWidget *item = list->layout()->itemAt(i)->widget();
        if (auto *r = qobject_cast<ServerSelectionRow *>(item)) {
            order.append(r->server().id);
        } else if (qobject_cast<Divider *>(item)) {
            order.append(QStringLiteral("-"));
        }
    }
    EXPECT_EQ(order, (QStringList { "sg", "-", "de", "-", "us" }));
}

TEST_F(ServerSelectionScreenTest, PressingTheBlankMiddleOfARowSelectsIt)
{
    open(threeServers(), QStringLiteral("de"));
    ServerSelectionRow *usa = row("USA");
    const QPoint blank(usa->width() / 2, usa->height() / 2);
    // If a child widget covered the centre, it could take the click and the test would no longer
    // show that the row itself reacts.
    ASSERT_EQ(usa->childAt(blank), nullptr) << "the point is on the row's own empty space";
    uitest::clickAt(usa, blank);
    EXPECT_EQ(markedRows(), QStringList { QStringLiteral("USA") });
}

TEST_F(ServerSelectionScreenTest, IdsCompareAsWholeTextsWithCase)
{
    // The ids differ only in case or in a trailing space. A comparison that folds case or trims
    // could mark a second row, or treat "DE" as the active server and offer no SAVE.
    open({ server("de", "Germany"), server("DE", "Germany East"), server("de ", "Germany Spaced") },
        QStringLiteral("de"));
    EXPECT_EQ(markedRows(), QStringList { QStringLiteral("Germany") });
    press(row("Germany East"));
    press(saveButton());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().id, QStringLiteral("DE"));
}

TEST_F(ServerSelectionScreenTest, ANewerListKeepsTheMarkedIdAndSavesTheFirstMatchingRecord)
{
    open(threeServers(), QStringLiteral("de"));
    press(row("USA"));
    VpnServer movedUsa = server("us", "USA");
    movedUsa.address = QStringLiteral("new.example.com");
    // The list now holds "us" twice. The marked id is looked up in this newer list and the first
    // match wins, so SAVE must give the record with new.example.com, neither the one that was
    // pressed nor the duplicate.
    screen->setServers({ server("de", "Germany"), movedUsa, server("us", "USA duplicate") });
    EXPECT_EQ(screen->selectedServerId(), QStringLiteral("us"));
    press(saveButton());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first(), movedUsa);
}

// A long list: the first rows exist when the constructor returns, the rest follow in order on
// later turns of the event loop, shown and marked like the first ones.
class ServerSelectionLongListTest : public ServerSelectionScreenTest,
                                    public ::testing::WithParamInterface<int> { };

TEST_P(ServerSelectionLongListTest, TheFirstRowsExistAtOnceAndTheRestFollowInOrder)
{
    const int count = GetParam();
    const QList<VpnServer> servers = numberedServers(count, QStringLiteral("s"));
    // The last server is the active one, so when the list is longer than the first batch, its row
    // has to get the mark as it is added later.
    const QString active = servers.last().id;
    screen = std::make_unique<ServerSelectionScreen>(
        servers, active, [] {}, [](const VpnServer &) {});
    // Read before the event loop has run. With 150 servers only the first kFirstRowCount are
    // expected, and the listing ends in a row: the divider after it must not appear until the next
    // row does.
    EXPECT_EQ(listing(),
        listingOf(servers.first(qMin<qsizetype>(count, ServerSelectionScreen::kFirstRowCount))));

    screen->resize(430, 620);
    uitest::showAndSettle(screen.get());
    test::drainEvents();
    EXPECT_EQ(listing(), listingOf(servers));
    EXPECT_EQ(markedIds(), QStringList { active });
    // Every row shown and laid out below the one before, at the same height.
    const QList<ServerSelectionRow *> rows = screen->findChildren<ServerSelectionRow *>();
    // Relies on findChildren() returning the rows in the order in which they were added to their
    // parent.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(rows.at(i)->isVisibleTo(screen.get())) << i;
        if (i > 0) {
            EXPECT_GT(rows.at(i)->y(), rows.at(i - 1)->y()) << i;
            EXPECT_EQ(rows.at(i)->height(), rows.first()->height()) << i;
        }
    }
    ServerSelectionRow *last
        = uitest::findByName<ServerSelectionRow>(screen.get(), servers.last().name);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->markSymbol(), QStringLiteral("largecircle.fill.circle"));
    // The marked row is the active server, so there is nothing to save, however late the row
    // arrived.
    EXPECT_FALSE(screen->isSaveButtonShown());
}

// The lengths sit around the limit: exactly the first batch with nothing left over, one row more
// as the smallest remainder, and 150 for a long one.
INSTANTIATE_TEST_SUITE_P(ListLengths, ServerSelectionLongListTest,
    ::testing::Values(
        ServerSelectionScreen::kFirstRowCount, ServerSelectionScreen::kFirstRowCount + 1, 150));

// A newer list while rows of the older one are still being added replaces it whole.
class ServerSelectionNewerListTest : public ServerSelectionScreenTest,
                                     public ::testing::WithParamInterface<int> { };

TEST_P(ServerSelectionNewerListTest, ANewerListDuringTheBuildYieldsExactlyTheNewerList)
{
    screen = std::make_unique<ServerSelectionScreen>(
        numberedServers(150, QStringLiteral("old")), QStringLiteral("old3"), [] {},
        [](const VpnServer &) {});
    screen->resize(430, 620);
    screen->show();
    const QList<VpnServer> newer = numberedServers(GetParam(), QStringLiteral("new"));
    // Arrives before the events are drained. A step left over from the older build would add "old"
    // ids or extra entries to the listing compared below.
    screen->setServers(newer);
    test::drainEvents();
    EXPECT_EQ(listing(), listingOf(newer));
    // The active id "old3" does not occur in the newer list, so no row may carry a mark.
    EXPECT_TRUE(markedIds().isEmpty());
}

// Both lengths are below the 150 of the older list, so rows that stayed behind would make the
// listing too long.
INSTANTIATE_TEST_SUITE_P(NewerListLengths, ServerSelectionNewerListTest, ::testing::Values(3, 120));

TEST_F(ServerSelectionScreenTest, ANewerListKeepsTheListScrolledWhereItWas)
{
    open(numberedServers(300, QStringLiteral("old")), QStringLiteral("old0"));
    test::drainEvents();
    auto *area = screen->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    QScrollBar *bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Three quarters down is neither end, so both a jump to the top and one to the bottom would
    // fail: a maximum of 1000 gives 750. The value is then read back from the bar for the
    // comparison.
    bar->setValue(bar->maximum() * 3 / 4);
    const int scrolled = bar->value();

    const QList<VpnServer> newer = numberedServers(300, QStringLiteral("new"));
    // The newer list has as many rows as the older one, so the old position can be reached again
    // once they are all in. The bar is compared only after the drain for that reason.
    screen->setServers(newer);
    test::drainEvents();
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(listing(), listingOf(newer));
}

TEST_F(ServerSelectionScreenTest, MarkingARowWhileTheListIsStillBuiltHoldsForTheLaterRows)
{
    const QList<VpnServer> servers = numberedServers(150, QStringLiteral("s"));
    screen = std::make_unique<ServerSelectionScreen>(
        servers, QStringLiteral("s120"), [] {},
        [this](const VpnServer &chosen) { saved.append(chosen); });
    screen->resize(430, 620);
    screen->show();
    // "Server 3" can be pressed before the drain because its row is in the first batch.
    uitest::pressAccessibly(row("Server 3"));
    EXPECT_EQ(screen->selectedServer(), servers.at(3));
    EXPECT_TRUE(screen->isSaveButtonShown());

    test::drainEvents();
    // "s120" was the active id at the start. Its row must follow the present mark when it is
    // added, or two rows would be marked.
    EXPECT_EQ(markedIds(), QStringList { QStringLiteral("s3") });
    press(saveButton());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first(), servers.at(3));
}

} // namespace
