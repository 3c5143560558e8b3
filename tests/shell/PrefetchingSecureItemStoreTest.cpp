#include "shell/PrefetchingSecureItemStore.h"
#include "fakes/FakeSecureItemStore.h"

#include <gtest/gtest.h>

// The program's secure item store with its first reads done ahead on a thread.
namespace {

const QString service = QStringLiteral("com.example.app");
const QString activation = QStringLiteral("activation");
const QString deviceId = QStringLiteral("device-id");

class PrefetchingSecureItemStoreTest : public ::testing::Test {
protected:
    PrefetchingSecureItemStoreTest()
    {
        auto fake = std::make_unique<FakeSecureItemStore>();
        store = fake.get();
        store->put(service, activation, "cached");
        prefetching = std::make_unique<PrefetchingSecureItemStore>(std::move(fake));
        prefetching->prefetch({ { service, activation }, { service, deviceId } });
    }

    FakeSecureItemStore *store = nullptr;
    std::unique_ptr<PrefetchingSecureItemStore> prefetching;
};

TEST_F(PrefetchingSecureItemStoreTest, APrefetchedItemIsHandedOutOnceThenReadAgain)
{
    const SecureItemCopyResult first = prefetching->copyMatching(service, activation);
    EXPECT_EQ(first.status, SecureItemStatuses::success);
    EXPECT_EQ(first.data, QByteArray("cached"));
    EXPECT_EQ(store->copyCalls, 2); // both reads were made ahead, none since

    // A change behind the prefetch shows on the next read, which goes to the store.
    store->put(service, activation, "changed");
    EXPECT_EQ(prefetching->copyMatching(service, activation).data, QByteArray("changed"));
    EXPECT_EQ(store->copyCalls, 3);

    // An absent item comes back absent, as read ahead.
    EXPECT_EQ(
        prefetching->copyMatching(service, deviceId).status, SecureItemStatuses::itemNotFound);
    EXPECT_EQ(store->copyCalls, 3);
}

TEST_F(PrefetchingSecureItemStoreTest, AWriteDropsThePrefetchedItem)
{
    EXPECT_EQ(prefetching->add(service, deviceId, "new-id"), SecureItemStatuses::success);
    EXPECT_EQ(prefetching->copyMatching(service, deviceId).data, QByteArray("new-id"));
    EXPECT_EQ(prefetching->update(service, activation, "fresh"), SecureItemStatuses::success);
    EXPECT_EQ(prefetching->copyMatching(service, activation).data, QByteArray("fresh"));
}

} // namespace
