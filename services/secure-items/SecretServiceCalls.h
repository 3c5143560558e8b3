#pragma once

#include "platform/SecureItemStatuses.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

// Secure items in the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC) through
// libsecret, without Qt, so that the secure-items helper starts quickly. Items use a schema named
// after the application identifier with the string attributes "service" and "account", live in
// the default collection, and hold the item's bytes as they are (content type
// application/octet-stream), so any data survives unchanged.
//
// Every call runs on a worker thread and is given up after `callLimit`: a locked collection whose
// unlock prompt nobody answers, or a service that never replies, makes that call fail with
// ioError instead of blocking. While a given-up call is still pending, later calls fail at once
// rather than queue up behind it. When no Secret Service is on the session bus at all (no bus, or
// nobody owns org.freedesktop.secrets), calls answer notAvailable.
namespace SecretServiceCalls {

struct Outcome {
    SecureItemStatus status = SecureItemStatuses::ioError;
    std::optional<std::string> data;
};

class BoundedCalls {
public:
    explicit BoundedCalls(std::chrono::milliseconds callLimit = std::chrono::seconds(3));

    // The keychain's three operations with its outcomes (see SecureItemStore).
    Outcome copyMatching(const std::string &service, const std::string &account);
    SecureItemStatus add(
        const std::string &service, const std::string &account, const std::string &data);
    SecureItemStatus update(
        const std::string &service, const std::string &account, const std::string &data);

private:
    std::chrono::milliseconds m_callLimit;
    // Calls that were given up and have not returned yet.
    std::shared_ptr<std::atomic<int>> m_abandoned;
};

} // namespace SecretServiceCalls
