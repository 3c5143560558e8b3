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

TEST_F(PrefetchingSecureItemStoreTest, AnItemReadOnceIsAnsweredFromMemoryAfterwards)
{
    const SecureItemCopyResult first = prefetching->copyMatching(service, activation);
    EXPECT_EQ(first.status, SecureItemStatuses::success);
    EXPECT_EQ(first.data, QByteArray("cached"));
    EXPECT_EQ(store->copyCalls, 2); // both reads were made ahead, none since

    // The tray reads it at every status change: none of those reaches the store behind (the
    // helper, and a keyring that may have been locked meanwhile).
    store->copyStatus = SecureItemStatuses::interactionNotAllowed;
    for (int i = 0; i < 3; ++i) {
        const SecureItemCopyResult again = prefetching->copyMatching(service, activation);
        EXPECT_EQ(again.status, SecureItemStatuses::success);
        EXPECT_EQ(again.data, QByteArray("cached"));
    }
    EXPECT_EQ(store->copyCalls, 2);

    // An absent item comes back absent, as read ahead, and is asked for again next time.
    store->copyStatus.reset();
    EXPECT_EQ(
        prefetching->copyMatching(service, deviceId).status, SecureItemStatuses::itemNotFound);
    EXPECT_EQ(store->copyCalls, 2);
    EXPECT_EQ(
        prefetching->copyMatching(service, deviceId).status, SecureItemStatuses::itemNotFound);
    EXPECT_EQ(store->copyCalls, 3);
}

TEST_F(PrefetchingSecureItemStoreTest, AFailedReadIsAskedAgain)
{
    // The prefetched read failed (a keyring locked at start, the prompt dismissed).
    auto fake = std::make_unique<FakeSecureItemStore>();
    FakeSecureItemStore *locked = fake.get();
    locked->put(service, activation, "cached");
    locked->copyStatus = SecureItemStatuses::interactionNotAllowed;
    PrefetchingSecureItemStore store(std::move(fake));
    store.prefetch({ { service, activation } });
    EXPECT_EQ(
        store.copyMatching(service, activation).status, SecureItemStatuses::interactionNotAllowed);

    locked->copyStatus.reset();
    EXPECT_EQ(store.copyMatching(service, activation).data, QByteArray("cached"));
    EXPECT_EQ(locked->copyCalls, 2);
}

TEST_F(PrefetchingSecureItemStoreTest, AWriteIsKeptAndAFailedWriteForgetsTheItem)
{
    EXPECT_EQ(prefetching->add(service, deviceId, "new-id"), SecureItemStatuses::success);
    EXPECT_EQ(prefetching->copyMatching(service, deviceId).data, QByteArray("new-id"));
    EXPECT_EQ(prefetching->update(service, activation, "fresh"), SecureItemStatuses::success);
    EXPECT_EQ(prefetching->copyMatching(service, activation).data, QByteArray("fresh"));
    EXPECT_EQ(store->copyCalls, 2); // only the reads made ahead

    // A write that failed leaves the store's content unknown: the next read asks the store.
    store->updateStatus = SecureItemStatuses::ioError;
    EXPECT_EQ(prefetching->update(service, activation, "lost"), SecureItemStatuses::ioError);
    EXPECT_EQ(prefetching->copyMatching(service, activation).data, QByteArray("fresh"));
    EXPECT_EQ(store->copyCalls, 3);
}

} // namespace
