#pragma once

#include "platform/SecureItemStore.h"

#include <QList>

#include <memory>
#include <thread>
#include <utility>

// The secure item store of the program with the first reads already under way. Reading the first
// item from the Secret Service opens a session (a key exchange) and costs more than a window takes
// to build; `prefetch` starts those reads on a thread of their own at the very start of the
// program, so that they run beside the window's construction on another core. Every call first
// waits for the prefetch to end, so the store behind is never used by two threads at once. A
// prefetched item is handed out once, to the first read of it; a write of that item drops it,
// and later reads go to the store behind.
class PrefetchingSecureItemStore final : public SecureItemStore {
public:
    using Item = std::pair<QString, QString>; // service, account

    explicit PrefetchingSecureItemStore(std::unique_ptr<SecureItemStore> store);
    ~PrefetchingSecureItemStore() override;
    PrefetchingSecureItemStore(const PrefetchingSecureItemStore &) = delete;
    PrefetchingSecureItemStore &operator=(const PrefetchingSecureItemStore &) = delete;

    // Reads the items in order on a thread; call once, before any other call.
    void prefetch(QList<Item> items);

    SecureItemCopyResult copyMatching(const QString &service, const QString &account) override;
    SecureItemStatus add(
        const QString &service, const QString &account, const QByteArray &data) override;
    SecureItemStatus update(
        const QString &service, const QString &account, const QByteArray &data) override;

private:
    struct Prefetched {
        Item item;
        SecureItemCopyResult result;
    };
    void waitForPrefetch();
    void drop(const QString &service, const QString &account);

    std::unique_ptr<SecureItemStore> m_store;
    std::thread m_prefetch;
    QList<Prefetched> m_prefetched;
};
