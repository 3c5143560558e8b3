#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The keychain's status codes, kept as the plain numbers the keychain uses so that a status read
// in a log means the same on every platform.
using SecureItemStatus = qint32;

namespace SecureItemStatuses {
inline constexpr SecureItemStatus success = 0; // errSecSuccess
inline constexpr SecureItemStatus itemNotFound = -25300; // errSecItemNotFound
inline constexpr SecureItemStatus duplicateItem = -25299; // errSecDuplicateItem
// Failures of the store itself; callers treat every status they do not expect alike.
inline constexpr SecureItemStatus notAvailable = -25291; // errSecNotAvailable: no store answers
inline constexpr SecureItemStatus interactionNotAllowed = -25308; // the store is locked
inline constexpr SecureItemStatus ioError = -36; // errSecIO: the call failed or timed out
} // namespace SecureItemStatuses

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
