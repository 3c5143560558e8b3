#include "UiTestSupport.h"

#include "ui/Divider.h"
#include "ui/ServerSelectionRow.h"
#include "ui/ServerSelectionScreen.h"

#include <QLayout>

#include <gtest/gtest.h>

namespace {

VpnServer server(const QString &id, const QString &name)
{
    VpnServer server;
    server.id = id;
    server.name = name;
    server.address = id + QStringLiteral(".example.com");
    server.port = 443;
    return server;
}

// A shown selection screen over three servers, recording what it hands back.
class ServerSelectionScreenTest : public ::testing::Test {
protected:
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

    ServerSelectionRow *row(const char *name) const
    {
        return uitest::findByName<ServerSelectionRow>(screen.get(), QString::fromUtf8(name));
    }

    QAbstractButton *saveButton() const
    {
        return uitest::findByName<QAbstractButton>(screen.get(), QStringLiteral("SAVE"));
    }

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

    void press(QWidget *widget) { uitest::clickAt(widget, widget->rect().center()); }

    std::unique_ptr<ServerSelectionScreen> screen;
    int dismissals = 0;
    QList<VpnServer> saved;
};

TEST_F(ServerSelectionScreenTest, OpensWithTheActiveServerMarkedAndNoSaveButton)
{
    open(threeServers(), QStringLiteral("de"));
    EXPECT_EQ(markedRows(), QStringList { QStringLiteral("Germany") });
    EXPECT_EQ(saveButton(), nullptr);
    ASSERT_NE(row("Germany"), nullptr);
    EXPECT_EQ(row("Germany")->markSymbol(), QStringLiteral("largecircle.fill.circle"));
    EXPECT_EQ(row("USA")->markSymbol(), QStringLiteral("circle"));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(row("Germany"))->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(row("USA"))->state().checked);
}

TEST_F(ServerSelectionScreenTest, MarkingAnotherServerShowsSaveAndMarkingTheActiveOneHidesIt)
{
    open(threeServers(), QStringLiteral("de"));
    press(row("USA"));
    EXPECT_EQ(markedRows(), QStringList { QStringLiteral("USA") });
    EXPECT_NE(saveButton(), nullptr);

    uitest::pressAccessibly(row("Germany"));
    EXPECT_EQ(markedRows(), QStringList { QStringLiteral("Germany") });
    EXPECT_EQ(saveButton(), nullptr);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(dismissals, 0);
}

TEST_F(ServerSelectionScreenTest, SaveHandsBackTheMarkedRecordAndDoesNotDismiss)
{
    open(threeServers(), QStringLiteral("de"));
    press(row("Singapore"));
    press(saveButton());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first(), server("sg", "Singapore"));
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
    ASSERT_EQ(usa->childAt(blank), nullptr) << "the point is on the row's own empty space";
    uitest::clickAt(usa, blank);
    EXPECT_EQ(markedRows(), QStringList { QStringLiteral("USA") });
}

TEST_F(ServerSelectionScreenTest, IdsCompareAsWholeTextsWithCase)
{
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
    screen->setServers({ server("de", "Germany"), movedUsa, server("us", "USA duplicate") });
    EXPECT_EQ(screen->selectedServerId(), QStringLiteral("us"));
    press(saveButton());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first(), movedUsa);
}

} // namespace
