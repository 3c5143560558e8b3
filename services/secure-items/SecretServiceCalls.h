#pragma once

#include "platform/SecureItemStatuses.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Secure items in the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC) through
// libsecret, without Qt, so that the secure-items helper starts quickly. Items use a schema named
// after the application identifier with the string attributes "service" and "account", live in
// the default collection, and hold the item's bytes as they are (content type
// application/octet-stream), so any data survives unchanged.
//
// Every call runs on a worker thread and is given up after the call limit, so that a service that
// never replies makes that call fail with ioError instead of blocking. A call that is still
// running then because the Secret Service asks the user to unlock the collection (the item's, or
// for a write the one new items go to) is announced through the prompt watch and given the prompt
// limit more; past that, or once the caller is gone, it is given up too, which withdraws the
// prompt. While a given-up call is
// still pending, later calls fail at once rather than queue up behind it. A locked item that the
// user did not unlock reads as interactionNotAllowed, never as "not found". When no Secret
// Service is on the session bus at all (no bus, or nobody owns org.freedesktop.secrets), calls
// answer notAvailable.
namespace SecretServiceCalls {

struct Outcome {
    SecureItemStatus status = SecureItemStatuses::ioError;
    std::optional<std::string> data;
};

struct Limits {
    std::chrono::milliseconds call = std::chrono::seconds(3);
    // How long the user has to answer an unlock prompt.
    std::chrono::milliseconds prompt = std::chrono::minutes(2);
};

// What the calls tell their caller, and ask it, while the user is asked to unlock the keyring.
struct PromptWatch {
    // Called on the calling thread when a call starts to wait for the user.
    std::function<void()> shown;
    // Asked now and then during that wait: true gives the call up at once (nobody waits for it).
    std::function<bool()> callerGone;
};

class BoundedCalls {
public:
    explicit BoundedCalls(Limits limits = {}, PromptWatch watch = {});

    // The keychain's three operations with its outcomes (see SecureItemStore).
    Outcome copyMatching(const std::string &service, const std::string &account);
    SecureItemStatus add(
        const std::string &service, const std::string &account, const std::string &data);
    SecureItemStatus update(
        const std::string &service, const std::string &account, const std::string &data);

    // Waits, at most `limit`, for calls that were given up to finish (a withdrawn prompt among
    // them), so that a helper about to end leaves nothing half-done at the Secret Service.
    void settle(std::chrono::milliseconds limit) const;

private:
    SecureItemStatus write(const std::string &service, const std::string &account,
        const std::string &data, bool mustExist);

    Limits m_limits;
    PromptWatch m_watch;
    // Calls that were given up and have not returned yet.
    std::shared_ptr<std::atomic<int>> m_abandoned;
};

} // namespace SecretServiceCalls
