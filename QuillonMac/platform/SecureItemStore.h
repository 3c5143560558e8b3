#pragma once

#include "platform/SecureItemStatuses.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What a copy-matching query found: the status, and the item's bytes when it succeeded.
struct SecureItemCopyResult {
    SecureItemStatus status = SecureItemStatuses::itemNotFound;
    std::optional<QByteArray> data;
};

// Per-user secure items (generic passwords) keyed by (service, account), with the keychain's
// three operations. Items stay on this machine. Every call returns in bounded time; a store that
// cannot be reached answers with a failure status rather than blocking.
class SecureItemStore {
public:
    virtual ~SecureItemStore() = default;

    // The one matching item's data: success with data, itemNotFound, or a failure status.
    virtual SecureItemCopyResult copyMatching(const QString &service, const QString &account) = 0;
    // Creates the item: success, duplicateItem when it exists already, or a failure status.
    virtual SecureItemStatus add(
        const QString &service, const QString &account, const QByteArray &data)
        = 0;
    // Replaces the data of an existing item: success, itemNotFound, or a failure status.
    virtual SecureItemStatus update(
        const QString &service, const QString &account, const QByteArray &data)
        = 0;
};
