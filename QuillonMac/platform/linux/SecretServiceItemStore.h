#pragma once

#include "platform/SecureItemStore.h"

#include <atomic>
#include <chrono>
#include <memory>

// Secure items in the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC) through
// libsecret. Items use a schema named after the application identifier with the string
// attributes "service" and "account", live in the default collection, and hold the item's bytes
// as they are (content type application/octet-stream), so any data survives unchanged.
//
// Every call runs on a worker thread and is given up after `callLimit`: a locked collection whose
// unlock prompt nobody answers, or a service that never replies, makes that call fail with
// ioError instead of blocking the main thread. While a given-up call is still pending, later
// calls fail at once rather than queue up behind it. When no Secret Service is on the session bus
// at all (no bus, or nobody owns org.freedesktop.secrets), calls answer notAvailable.
class SecretServiceItemStore final : public SecureItemStore {
public:
    explicit SecretServiceItemStore(std::chrono::milliseconds callLimit = std::chrono::seconds(3));

    SecureItemCopyResult copyMatching(const QString &service, const QString &account) override;
    SecureItemStatus add(
        const QString &service, const QString &account, const QByteArray &data) override;
    SecureItemStatus update(
        const QString &service, const QString &account, const QByteArray &data) override;

private:
    std::chrono::milliseconds m_callLimit;
    // Calls that were given up and have not returned yet.
    std::shared_ptr<std::atomic<int>> m_abandoned;
};
