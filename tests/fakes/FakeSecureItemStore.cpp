/*
 * Imitates a keychain with a map keyed by service and account. Each store operation counts itself,
 * then answers a forced status if one is set, and otherwise looks the item up; add needs the key
 * to be absent, update needs it to be present.
 */
#include "fakes/FakeSecureItemStore.h"

SecureItemCopyResult FakeSecureItemStore::copyMatching(
    const QString &service, const QString &account)
{
    ++copyCalls;
    if (copyStatus) {
        return { *copyStatus, std::nullopt };
    }
    const auto it = m_items.constFind({ service, account });
    if (it == m_items.cend()) {
        return { SecureItemStatuses::itemNotFound, std::nullopt };
    }
    // Reached only for an existing item; a missing one still answers itemNotFound.
    if (copyWithoutData) {
        return { SecureItemStatuses::success, std::nullopt };
    }
    return { SecureItemStatuses::success, *it };
}

SecureItemStatus FakeSecureItemStore::add(
    const QString &service, const QString &account, const QByteArray &data)
{
    ++addCalls;
    if (addStatus) {
        return *addStatus;
    }
    // A duplicate leaves the stored bytes as they were.
    if (m_items.contains({ service, account })) {
        return SecureItemStatuses::duplicateItem;
    }
    m_items.insert({ service, account }, data);
    return SecureItemStatuses::success;
}

SecureItemStatus FakeSecureItemStore::update(
    const QString &service, const QString &account, const QByteArray &data)
{
    ++updateCalls;
    if (updateStatus) {
        return *updateStatus;
    }
    const auto it = m_items.find({ service, account });
    if (it == m_items.end()) {
        return SecureItemStatuses::itemNotFound;
    }
    *it = data;
    return SecureItemStatuses::success;
}

void FakeSecureItemStore::put(
    const QString &service, const QString &account, const QByteArray &data)
{
    // insert replaces existing bytes, so unlike add this has no duplicate case.
    m_items.insert({ service, account }, data);
}

std::optional<QByteArray> FakeSecureItemStore::item(
    const QString &service, const QString &account) const
{
    const auto it = m_items.constFind({ service, account });
    // An item stored with empty bytes comes back as an empty array, not nullopt.
    if (it == m_items.cend()) {
        return std::nullopt;
    }
    return *it;
}

void FakeSecureItemStore::erase(const QString &service, const QString &account)
{
    m_items.remove({ service, account });
}
