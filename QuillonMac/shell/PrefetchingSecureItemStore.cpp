#include "shell/PrefetchingSecureItemStore.h"

#include <algorithm>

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
    const Item item { service, account };
    SecureItemCopyResult result;
    const auto prefetched = std::find_if(m_prefetched.begin(), m_prefetched.end(),
        [&](const Prefetched &entry) { return entry.item == item; });
    if (prefetched != m_prefetched.end()) {
        result = std::move(prefetched->result);
        m_prefetched.erase(prefetched);
    } else if (const auto known = m_known.constFind(item); known != m_known.constEnd()) {
        return { SecureItemStatuses::success, *known };
    } else {
        result = m_store->copyMatching(service, account);
    }
    if (result.status == SecureItemStatuses::success && result.data) {
        m_known.insert(item, *result.data);
    }
    return result;
}

SecureItemStatus PrefetchingSecureItemStore::add(
    const QString &service, const QString &account, const QByteArray &data)
{
    waitForPrefetch();
    drop(service, account);
    return written({ service, account }, m_store->add(service, account, data), data);
}

SecureItemStatus PrefetchingSecureItemStore::update(
    const QString &service, const QString &account, const QByteArray &data)
{
    waitForPrefetch();
    drop(service, account);
    return written({ service, account }, m_store->update(service, account, data), data);
}

SecureItemStatus PrefetchingSecureItemStore::written(
    const Item &item, SecureItemStatus status, const QByteArray &data)
{
    if (status == SecureItemStatuses::success) {
        m_known.insert(item, data);
    } else {
        m_known.remove(item); // what the store holds now is not known
    }
    return status;
}
