#pragma once

#include "platform/SecureItemStore.h"

#include <QHash>
#include <QList>

#include <memory>
#include <thread>
#include <utility>

// The secure item store of the program with the first reads already under way. Reading the first
// item from the Secret Service opens a session (a key exchange) and costs more than a window takes
// to build; `prefetch` starts those reads on a thread of their own at the very start of the
// program, so that they run beside the window's construction on another core. Every call first
// waits for the prefetch to end, so the store behind is never used by two threads at once. A
// prefetched item is handed out once, to the first read of it; a write of that item drops it.
//
// An item read or written successfully is kept for the rest of the run, and later reads of it are
// answered from memory: the program is the only writer of its items, and its later reads (the
// tray menu's at every status change, a reopened window's) would otherwise start the helper again
// on the main thread each time and, with a keyring locked in the meantime, ask the user to unlock
// it again and again while the window waits. A failed read is asked again next time; a failed
// write forgets the item.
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
    SecureItemStatus written(const Item &item, SecureItemStatus status, const QByteArray &data);

    std::unique_ptr<SecureItemStore> m_store;
    std::thread m_prefetch;
    QList<Prefetched> m_prefetched;
    QHash<Item, QByteArray> m_known;
};
