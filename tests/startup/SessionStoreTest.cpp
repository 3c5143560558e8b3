#include "startup/SessionStore.h"

#include "BuildSettings.h"
#include "fakes/FakeSecureItemStore.h"
#include "fakes/FakeUserDefaults.h"
#include "model/SessionCoding.h"

#include <gtest/gtest.h>

namespace {

const QString service = QString::fromUtf8(BuildSettings::applicationId);
const QString activationAccount = QStringLiteral("activation");
const QString selectedKey = QStringLiteral("selected-server-id");

VpnServer server(const QString &id, const QString &name = QStringLiteral("Singapore"))
{
    return VpnServer { id, name, QStringLiteral("sg.example.com"), 443,
        QStringLiteral("www.example.com"), QStringLiteral("pk"), QStringLiteral("ab"),
        QStringLiteral("chrome"), QStringLiteral("xtls-rprx-vision"), QStringLiteral("tcp"),
        QStringLiteral("reality"), QStringLiteral("none") };
}

DeviceActivation activation(
    const QString &userId, std::optional<QString> serverId = QStringLiteral("sg-1"))
{
    return DeviceActivation { userId, std::move(serverId) };
}

class SessionStoreTest : public ::testing::Test {
protected:
    FakeUserDefaults defaults;
    FakeSecureItemStore secureItems;
    SessionStore store { defaults, secureItems };
};

// ----- selection rule -----------------------------------------------------------------------

struct SelectionCase {
    const char *name;
    std::optional<QString> remembered;
    std::optional<QString> serverId;
    QList<VpnServer> servers;
    QString expectedName; // names tell apart servers that share an id
};

class SelectedServer : public SessionStoreTest,
                       public ::testing::WithParamInterface<SelectionCase> { };

TEST_P(SelectedServer, PicksRememberedThenAssignedThenFirstAndRemembersIt)
{
    const SelectionCase &c = GetParam();
    if (c.remembered) {
        defaults.setString(selectedKey, *c.remembered);
    }
    const auto selected
        = store.selectedServer(activation(QStringLiteral("user"), c.serverId), c.servers);
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->name, c.expectedName);
    EXPECT_EQ(defaults.stringForKey(selectedKey), selected->id);
}

const QList<VpnServer> threeServers = { server("a", "A"), server("b", "B"), server("c", "C") };

INSTANTIATE_TEST_SUITE_P(Rule, SelectedServer,
    ::testing::Values(
        SelectionCase { "AssignedWhenNothingRemembered", std::nullopt, "b", threeServers, "B" },
        SelectionCase {
            "FirstWhenRememberedUnlistedAndNoAssignment", "gone", std::nullopt, threeServers, "A" },
        SelectionCase { "RememberedBeatsAssigned", "c", "b", threeServers, "C" },
        SelectionCase { "AssignedWhenRememberedUnlisted", "gone", "b", threeServers, "B" },
        SelectionCase { "FirstWhenAssignedUnlisted", std::nullopt, "gone", threeServers, "A" },
        SelectionCase { "EmptyAssignedIdMatchesNothing", std::nullopt, "", threeServers, "A" },
        SelectionCase { "EarlierOfTwoRememberedDuplicates", "b", std::nullopt,
            { server("a", "A"), server("b", "B1"), server("b", "B2") }, "B1" },
        SelectionCase { "EarlierOfTwoAssignedDuplicates", std::nullopt, "b",
            { server("b", "B1"), server("a", "A"), server("b", "B2") }, "B1" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionStoreTest, RememberedIdStoredAsDataIsIgnored)
{
    defaults.setData(selectedKey, "c");
    const auto selected = store.selectedServer(activation("u", QStringLiteral("b")), threeServers);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->id, "b");
    EXPECT_EQ(defaults.stringForKey(selectedKey), "b");
}

TEST_F(SessionStoreTest, SelectionWritesTheIdEvenWhenAlreadyRemembered)
{
    defaults.setString(selectedKey, "a");
    defaults.writes.clear();
    store.selectedServer(activation("u"), threeServers);
    EXPECT_EQ(defaults.writes, QStringList { "set selected-server-id" });
}

TEST_F(SessionStoreTest, EmptyListSelectsNothingAndKeepsTheRememberedId)
{
    defaults.setString(selectedKey, "a");
    defaults.writes.clear();
    EXPECT_FALSE(store.selectedServer(activation("u"), {}).has_value());
    EXPECT_TRUE(defaults.writes.isEmpty());
    EXPECT_EQ(defaults.stringForKey(selectedKey), "a");
}

TEST_F(SessionStoreTest, SavedChoiceIsPreferredWhileListed)
{
    store.saveSelectedServerId("c");
    EXPECT_EQ(store.selectedServer(activation("u", QStringLiteral("b")), threeServers)->id, "c");
    EXPECT_EQ(
        store.selectedServer(activation("u", QStringLiteral("b")), { server("a"), server("b") })
            ->id,
        "b");
}

struct ClearCase {
    const char *name;
    std::optional<QString> remembered;
    QList<VpnServer> servers;
    bool keptAfter;
};

class ClearSelected : public SessionStoreTest, public ::testing::WithParamInterface<ClearCase> { };

TEST_P(ClearSelected, RemovesOnlyAnIdTheListLacks)
{
    const ClearCase &c = GetParam();
    if (c.remembered) {
        defaults.setString(selectedKey, *c.remembered);
    }
    store.clearSelectedServerIfMissing(c.servers);
    EXPECT_EQ(defaults.stringForKey(selectedKey).has_value(), c.keptAfter);
    if (c.keptAfter) {
        EXPECT_EQ(defaults.stringForKey(selectedKey), c.remembered);
    }
}

INSTANTIATE_TEST_SUITE_P(Rule, ClearSelected,
    ::testing::Values(ClearCase { "Listed", "b", threeServers, true },
        ClearCase { "Unlisted", "gone", threeServers, false },
        ClearCase { "EmptyList", "a", {}, false },
        ClearCase { "NothingRemembered", std::nullopt, threeServers, false }),
    [](const auto &info) { return std::string(info.param.name); });

// ----- server list --------------------------------------------------------------------------

TEST_F(SessionStoreTest, ServersRoundTripInOrderAcrossInstances)
{
    const QList<VpnServer> servers = { server("z"), server("a"), server("m") };
    store.saveServers(servers);
    SessionStore other(defaults, secureItems);
    EXPECT_EQ(other.loadServers(), servers);
    EXPECT_TRUE(defaults.dataForKey("vpn-servers").has_value()) << "stored as binary data";
}

TEST_F(SessionStoreTest, UnreadableServerListsReadAsEmpty)
{
    EXPECT_TRUE(store.loadServers().isEmpty()) << "nothing stored";

    QByteArray list = SessionCoding::encodeServers({ server("a"), server("b") });
    const qsizetype port = list.lastIndexOf(R"("port":443)");
    list.replace(port, qsizetype(sizeof(R"("port":443)") - 1), R"("port":"443")");
    ASSERT_TRUE(list.contains(R"("port":"443")"));
    defaults.setData("vpn-servers", list);
    EXPECT_TRUE(store.loadServers().isEmpty()) << "one malformed server";

    defaults.setData("vpn-servers", QByteArray("\xff\xfe garbage", 10));
    EXPECT_TRUE(store.loadServers().isEmpty()) << "not JSON";

    defaults.setString(
        "vpn-servers", QString::fromUtf8(SessionCoding::encodeServers({ server("a") })));
    EXPECT_TRUE(store.loadServers().isEmpty()) << "text instead of data";
    EXPECT_TRUE(defaults.contains("vpn-servers")) << "unreadable entries are left in place";
}

// ----- activation ---------------------------------------------------------------------------

TEST_F(SessionStoreTest, ActivationRoundTripsWithAndWithoutServerId)
{
    store.saveActivation(activation("user-1"));
    EXPECT_EQ(store.loadActivation(), activation("user-1"));

    store.saveActivation(activation("user-2", std::nullopt));
    const auto loaded = store.loadActivation();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->serverId.has_value());
    EXPECT_EQ(secureItems.itemCount(), 1);
    EXPECT_EQ(secureItems.item(service, activationAccount),
        SessionCoding::encodeActivation(activation("user-2", std::nullopt)))
        << "the second save replaced the item";
    EXPECT_FALSE(defaults.contains("activation"));
}

TEST_F(SessionStoreTest, UnreadableActivationItemReadsAsAbsentUntilTheNextSave)
{
    for (const QByteArray &bad : { QByteArray(R"({"serverId":"sg-1"})"), QByteArray("\xc3\x28\xff"),
             QByteArray(), QByteArray(R"(["not", "an", "object"])") }) {
        secureItems.put(service, activationAccount, bad);
        EXPECT_FALSE(store.loadActivation().has_value()) << bad.toHex().constData();
        EXPECT_EQ(secureItems.item(service, activationAccount), bad) << "left in place";
    }
    store.saveActivation(activation("user"));
    EXPECT_EQ(store.loadActivation(), activation("user"));
}

TEST_F(SessionStoreTest, UnreadableItemDoesNotFallBackToTheLegacyEntry)
{
    secureItems.put(service, activationAccount, "{");
    defaults.setData("activation", SessionCoding::encodeActivation(activation("legacy")));
    EXPECT_FALSE(store.loadActivation().has_value());
    EXPECT_EQ(secureItems.item(service, activationAccount), "{");
}

TEST_F(SessionStoreTest, SecureItemWinsOverLegacyEntry)
{
    secureItems.put(service, activationAccount, SessionCoding::encodeActivation(activation("new")));
    defaults.setData("activation", SessionCoding::encodeActivation(activation("old")));
    EXPECT_EQ(store.loadActivation(), activation("new"));
}

TEST_F(SessionStoreTest, LegacyEntryMovesIntoTheSecureItemStore)
{
    defaults.setData("activation", SessionCoding::encodeActivation(activation("legacy")));

    EXPECT_EQ(store.loadActivation(), activation("legacy"));
    EXPECT_FALSE(defaults.contains("activation"));
    EXPECT_EQ(secureItems.item(service, activationAccount),
        SessionCoding::encodeActivation(activation("legacy")));

    SessionStore other(defaults, secureItems);
    EXPECT_EQ(other.loadActivation(), activation("legacy"));
}

TEST_F(SessionStoreTest, LegacyEntryIsKeptWhenTheSecureItemStoreRefusesIt)
{
    defaults.setData("activation", SessionCoding::encodeActivation(activation("legacy")));
    secureItems.addStatus = SecureItemStatuses::notAvailable;

    EXPECT_EQ(store.loadActivation(), activation("legacy"));
    EXPECT_TRUE(defaults.contains("activation")) << "the only copy must not be dropped";

    secureItems.addStatus.reset();
    EXPECT_EQ(store.loadActivation(), activation("legacy"));
    EXPECT_FALSE(defaults.contains("activation"));
    EXPECT_TRUE(secureItems.item(service, activationAccount).has_value());
}

class FailedActivationRead : public SessionStoreTest,
                             public ::testing::WithParamInterface<SecureItemStatus> { };

// A read that fails for a moment is not "nothing stored": the newer activation in the secure item
// must not be replaced by the legacy copy, and the legacy copy stays for a later move.
TEST_P(FailedActivationRead, GivesTheLegacyEntryButMovesNothing)
{
    secureItems.put(service, activationAccount, SessionCoding::encodeActivation(activation("new")));
    secureItems.copyStatus = GetParam();
    defaults.setData("activation", SessionCoding::encodeActivation(activation("legacy")));
    EXPECT_EQ(store.loadActivation(), activation("legacy"));
    EXPECT_EQ(secureItems.addCalls + secureItems.updateCalls, 0);
    EXPECT_TRUE(defaults.contains("activation"));

    secureItems.copyStatus.reset();
    EXPECT_EQ(store.loadActivation(), activation("new"));
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedActivationRead,
    ::testing::Values(SecureItemStatuses::ioError, SecureItemStatuses::interactionNotAllowed,
        SecureItemStatuses::notAvailable));

TEST_F(SessionStoreTest, LegacyEntryIsReadWhenTheSecureItemCannotBeRead)
{
    secureItems.copyStatus = SecureItemStatuses::ioError;
    defaults.setData("activation", SessionCoding::encodeActivation(activation("legacy")));
    EXPECT_EQ(store.loadActivation(), activation("legacy"));
}

TEST_F(SessionStoreTest, UnreadableLegacyEntryReadsAsAbsentAndStays)
{
    defaults.setData("activation", "not json");
    EXPECT_FALSE(store.loadActivation().has_value());
    EXPECT_TRUE(defaults.contains("activation"));

    defaults.setString(
        "activation", QString::fromUtf8(SessionCoding::encodeActivation(activation("legacy"))));
    EXPECT_FALSE(store.loadActivation().has_value()) << "text instead of data";
    EXPECT_EQ(secureItems.addCalls, 0);
}

TEST_F(SessionStoreTest, SaveIgnoresRefusalsButStillDropsTheLegacyEntry)
{
    defaults.setData("activation", SessionCoding::encodeActivation(activation("legacy")));
    secureItems.put(service, activationAccount, "old");
    secureItems.updateStatus = SecureItemStatuses::ioError;

    store.saveActivation(activation("new"));
    EXPECT_EQ(secureItems.addCalls, 1);
    EXPECT_EQ(secureItems.updateCalls, 1);
    EXPECT_EQ(secureItems.item(service, activationAccount), "old");
    // A fresh activation supersedes the legacy copy whether or not it could be kept.
    EXPECT_FALSE(defaults.contains("activation"));
}

TEST_F(SessionStoreTest, AddRefusedWithOtherStatusIsNotRetriedAsUpdate)
{
    secureItems.addStatus = SecureItemStatuses::interactionNotAllowed;
    store.saveActivation(activation("new"));
    EXPECT_EQ(secureItems.updateCalls, 0);
    EXPECT_FALSE(store.loadActivation().has_value());
}

} // namespace
