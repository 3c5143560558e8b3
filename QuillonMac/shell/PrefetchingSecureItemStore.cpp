#include "shell/PrefetchingSecureItemStore.h"

PrefetchingSecureItemStore::PrefetchingSecureItemStore(std::unique_ptr<SecureItemStore> store)
    : m_store(std::move(store))
{ }

PrefetchingSecureItemStore::~PrefetchingSecureItemStore()
{
    waitForPrefetch();
}

void PrefetchingSecureItemStore::prefetch(QList<Item> items)
{
    waitForPrefetch();
    m_prefetched.clear();
    try {
        m_prefetch = std::thread([this, items = std::move(items)] {
            // Only this thread touches the list until it has been joined.
            for (const Item &item : items) {
                m_prefetched.append({ item, m_store->copyMatching(item.first, item.second) });
            }
        });
    } catch (const std::system_error &) {
        // No thread: the reads happen when they are asked for.
    }
}

void PrefetchingSecureItemStore::waitForPrefetch()
{
    if (m_prefetch.joinable()) {
        m_prefetch.join();
    }
}

void PrefetchingSecureItemStore::drop(const QString &service, const QString &account)
{
    m_prefetched.removeIf([&](const Prefetched &prefetched) {
        return prefetched.item.first == service && prefetched.item.second == account;
    });
}

SecureItemCopyResult PrefetchingSecureItemStore::copyMatching(
    const QString &service, const QString &account)
{
    waitForPrefetch();
    for (qsizetype i = 0; i < m_prefetched.size(); ++i) {
        if (m_prefetched[i].item.first == service && m_prefetched[i].item.second == account) {
            SecureItemCopyResult result = std::move(m_prefetched[i].result);
            m_prefetched.removeAt(i);
            return result;
        }
    }
    return m_store->copyMatching(service, account);
}

SecureItemStatus PrefetchingSecureItemStore::add(
    const QString &service, const QString &account, const QByteArray &data)
{
    waitForPrefetch();
    drop(service, account);
    return m_store->add(service, account, data);
}

SecureItemStatus PrefetchingSecureItemStore::update(
    const QString &service, const QString &account, const QByteArray &data)
{
    waitForPrefetch();
    drop(service, account);
    return m_store->update(service, account, data);
}
