#include "SecretServiceCalls.h"

#include "BuildSettings.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// libsecret and GLib use "signals" as a field name, which Qt defines as a keyword.
#undef signals
#include <libsecret/secret.h>

namespace {

const char *const contentType = "application/octet-stream";
const char *const secretsBusName = "org.freedesktop.secrets";
const char *const secretsPath = "/org/freedesktop/secrets";
const char *const serviceInterface = "org.freedesktop.Secret.Service";

const SecretSchema *itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s {};
        s.name = BuildSettings::applicationId;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return s;
    }();
    return &schema;
}

using SecretServiceCalls::Outcome;

// One call on the session bus, answered within `timeoutMs` (-1: D-Bus's default); nothing when
// it fails. Never starts a service: the calls ask about the one that runs.
GVariant *callSessionBus(const char *destination, const char *path, const char *interface,
    const char *method, GVariant *parameters, const char *replyType, int timeoutMs,
    GCancellable *cancellable)
{
    g_variant_ref_sink(parameters);
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    GVariant *reply = nullptr;
    if (bus) {
        reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
            G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, cancellable,
            &error);
        g_object_unref(bus);
    }
    g_clear_error(&error);
    g_variant_unref(parameters);
    return reply;
}

// Whether anything owns the Secret Service name on the session bus. Asked only after a call
// failed, to tell "no Secret Service here" from a failure of the service itself.
bool secretServiceOnBus(GCancellable *cancellable)
{
    GVariant *reply
        = callSessionBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", secretsBusName), "(b)", -1, cancellable);
    if (!reply) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// One call on the Secret Service's own objects beside libsecret's.
GVariant *askSecretService(const char *path, const char *interface, const char *method,
    GVariant *parameters, const char *replyType, int timeoutMs, GCancellable *cancellable)
{
    return callSessionBus(
        secretsBusName, path, interface, method, parameters, replyType, timeoutMs, cancellable);
}

// The calls below run on a worker thread; they take plain copies of their arguments.
struct ItemKey {
    std::string service;
    std::string account;
};

// Where an item with the key is, as the Secret Service tells without unlocking anything.
enum class Presence { absent, locked, unlocked };

// Nothing when the service cannot say.
std::optional<Presence> itemPresence(const ItemKey &key, int timeoutMs, GCancellable *cancellable)
{
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", key.service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", key.account.c_str());
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", itemSchema()->name);
    GVariant *reply = askSecretService(secretsPath, serviceInterface, "SearchItems",
        g_variant_new("(a{ss})", &attributes), "(aoao)", timeoutMs, cancellable);
    if (!reply) {
        return std::nullopt;
    }
    GVariant *unlocked = g_variant_get_child_value(reply, 0);
    GVariant *locked = g_variant_get_child_value(reply, 1);
    const Presence presence = g_variant_n_children(unlocked) > 0 ? Presence::unlocked
        : g_variant_n_children(locked) > 0                       ? Presence::locked
                                                                 : Presence::absent;
    g_variant_unref(locked);
    g_variant_unref(unlocked);
    g_variant_unref(reply);
    return presence;
}

// Whether the collection new items go to is locked, or missing (storing then asks to make it);
// nothing when the service cannot say.
std::optional<bool> defaultCollectionIsLocked(int timeoutMs)
{
    GVariant *alias = askSecretService(secretsPath, serviceInterface, "ReadAlias",
        g_variant_new("(s)", "default"), "(o)", timeoutMs, nullptr);
    if (!alias) {
        return std::nullopt;
    }
    const gchar *path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    std::optional<bool> locked = true;
    if (std::strcmp(path, "/") != 0) {
        GVariant *reply = askSecretService(path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)", timeoutMs,
            nullptr);
        locked = std::nullopt;
        if (reply) {
            GVariant *value = nullptr;
            g_variant_get(reply, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
                locked = g_variant_get_boolean(value) != FALSE;
            }
            g_variant_unref(value);
            g_variant_unref(reply);
        }
    }
    g_variant_unref(alias);
    return locked;
}

SecureItemStatus failureStatus(GError *error, GCancellable *cancellable)
{
    // The store's callers decide what a failure means; its message is not shown.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // The collection stayed locked: the user did not unlock it when asked.
    const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    g_error_free(error);
    if (cancelled) {
        return SecureItemStatuses::ioError;
    }
    if (locked) {
        return SecureItemStatuses::interactionNotAllowed;
    }
    return secretServiceOnBus(cancellable) ? SecureItemStatuses::ioError
                                           : SecureItemStatuses::notAvailable;
}

Outcome lookup(const ItemKey &key, GCancellable *cancellable)
{
    GError *error = nullptr;
    SecretValue *value = secret_password_lookup_binary_sync(itemSchema(), cancellable, &error,
        "service", key.service.c_str(), "account", key.account.c_str(), nullptr);
    if (error) {
        if (value) {
            secret_value_unref(value);
        }
        return { failureStatus(error, cancellable), std::nullopt };
    }
    if (!value) {
        // A locked item whose unlock the user dismissed reads as no item at all: only an item
        // that is truly not there is "not found", so that no caller makes a new one over it.
        const std::optional<Presence> presence = itemPresence(key, -1, cancellable);
        if (presence == Presence::absent) {
            return { SecureItemStatuses::itemNotFound, std::nullopt };
        }
        return { presence == Presence::locked ? SecureItemStatuses::interactionNotAllowed
                                              : SecureItemStatuses::ioError,
            std::nullopt };
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    std::string data(bytes, length);
    secret_value_unref(value);
    return { SecureItemStatuses::success, std::move(data) };
}

SecureItemStatus store(const ItemKey &key, const std::string &data, GCancellable *cancellable)
{
    const std::string label = key.service + " (" + key.account + ")";
    SecretValue *value = secret_value_new(data.data(), gssize(data.size()), contentType);
    GError *error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(itemSchema(),
        SECRET_COLLECTION_DEFAULT, label.c_str(), value, cancellable, &error, "service",
        key.service.c_str(), "account", key.account.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored || error) {
        if (!error) {
            return SecureItemStatuses::ioError;
        }
        return failureStatus(error, cancellable);
    }
    // A store whose unlock prompt the user dismissed can report success too: it was stored only
    // when the item is there now, unlocked, and the collection new items go to is open.
    const std::optional<Presence> presence = itemPresence(key, -1, cancellable);
    const std::optional<bool> locked
        = presence ? defaultCollectionIsLocked(-1) : std::optional<bool>();
    if (!presence || !locked) {
        return SecureItemStatuses::ioError;
    }
    return presence == Presence::unlocked && !*locked ? SecureItemStatuses::success
                                                      : SecureItemStatuses::interactionNotAllowed;
}

// Adds (mustExist false) or updates (mustExist true) with the keychain's outcomes. Storing
// replaces an item with the same attributes, so the lookup before it decides the status.
SecureItemStatus writeItem(
    const ItemKey &key, const std::string &data, bool mustExist, GCancellable *cancellable)
{
    const Outcome existing = lookup(key, cancellable);
    if (existing.status == SecureItemStatuses::success && !mustExist) {
        return SecureItemStatuses::duplicateItem;
    }
    if (existing.status == SecureItemStatuses::itemNotFound && mustExist) {
        return SecureItemStatuses::itemNotFound;
    }
    if (existing.status != SecureItemStatuses::success
        && existing.status != SecureItemStatuses::itemNotFound) {
        return existing.status;
    }
    return store(key, data, cancellable);
}

} // namespace

namespace {

// How long the question whether a call waits at an unlock prompt may take, all in all.
constexpr std::chrono::milliseconds kPromptCheckLimit = std::chrono::seconds(1);
constexpr int kPromptCheckTimeoutMs = int(kPromptCheckLimit.count());
// How often a wait for the user looks whether the caller is still there.
constexpr std::chrono::milliseconds kCallerCheckInterval = std::chrono::milliseconds(200);

// Asks `question` on a thread of its own and waits at most `limit` for it: no answer in time
// counts as false. A question still running then finishes on its own (its calls are bounded too).
bool answeredWithin(std::function<bool()> question, std::chrono::milliseconds limit)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<bool> answer;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, question = std::move(question)] {
            const bool answer = question();
            std::lock_guard lock(shared->mutex);
            shared->answer = answer;
            shared->answered.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return false;
    }
    std::unique_lock lock(shared->mutex);
    shared->answered.wait_for(lock, limit, [&shared] { return shared->answer.has_value(); });
    return shared->answer.value_or(false);
}

// Runs `work` on a worker thread and waits at most `limits.call` for it. A call still running
// then that `waitsForUser` finds waiting at an unlock prompt is announced through `watch` and
// given `limits.prompt` more, for the user to answer, unless the caller goes away meanwhile. A
// call that is given up is cancelled (which withdraws its prompt) and left to finish on its own;
// its result is dropped.
template <typename Work>
Outcome runBounded(Work work, const SecretServiceCalls::Limits &limits,
    std::function<bool()> waitsForUser, const SecretServiceCalls::PromptWatch &watch,
    const std::shared_ptr<std::atomic<int>> &abandoned)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<Outcome> outcome;
        bool givenUp = false;
        GCancellable *cancellable = g_cancellable_new();
        ~Shared() { g_object_unref(cancellable); }
    };
    if (abandoned->load() > 0) {
        return { SecureItemStatuses::ioError, std::nullopt };
    }
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, abandoned, work = std::move(work)]() mutable {
            Outcome outcome = work(shared->cancellable);
            std::lock_guard lock(shared->mutex);
            if (shared->givenUp) {
                abandoned->fetch_sub(1);
                return;
            }
            shared->outcome = std::move(outcome);
            shared->finished.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return { SecureItemStatuses::ioError, std::nullopt };
    }
    const auto answered = [&shared] { return shared->outcome.has_value(); };
    std::unique_lock lock(shared->mutex);
    bool done = shared->finished.wait_for(lock, limits.call, answered);
    std::chrono::milliseconds waited = limits.call;
    bool callerLeft = false;
    if (!done) {
        lock.unlock();
        const bool atPrompt = answeredWithin(std::move(waitsForUser), kPromptCheckLimit);
        if (atPrompt && watch.shown) {
            watch.shown();
        }
        lock.lock();
        done = answered();
        const auto deadline = std::chrono::steady_clock::now() + limits.prompt;
        while (!done && atPrompt && std::chrono::steady_clock::now() < deadline) {
            if (watch.callerGone && watch.callerGone()) {
                callerLeft = true;
                break;
            }
            const auto slice = std::min<std::chrono::steady_clock::duration>(
                kCallerCheckInterval, deadline - std::chrono::steady_clock::now());
            done = shared->finished.wait_for(lock, slice, answered);
        }
        if (atPrompt) {
            waited += limits.prompt;
        }
    }
    if (!done) {
        shared->givenUp = true;
        abandoned->fetch_add(1);
        g_cancellable_cancel(shared->cancellable);
        if (!callerLeft) {
            std::fprintf(stderr,
                "quillon.platform.secureitems: the Secret Service did not answer within %lld "
                "ms; the call counts as failed\n",
                static_cast<long long>(waited.count()));
        }
        return { SecureItemStatuses::ioError, std::nullopt };
    }
    return std::move(*shared->outcome);
}

} // namespace

namespace SecretServiceCalls {

BoundedCalls::BoundedCalls(Limits limits, PromptWatch watch)
    : m_limits(limits), m_watch(std::move(watch)),
      m_abandoned(std::make_shared<std::atomic<int>>(0))
{ }

Outcome BoundedCalls::copyMatching(const std::string &service, const std::string &account)
{
    ItemKey key { service, account };
    // Only an item in a locked collection makes a read ask the user.
    auto waitsForUser
        = [key] { return itemPresence(key, kPromptCheckTimeoutMs, nullptr) == Presence::locked; };
    return runBounded([key](GCancellable *cancellable) { return lookup(key, cancellable); },
        m_limits, waitsForUser, m_watch, m_abandoned);
}

SecureItemStatus BoundedCalls::write(
    const std::string &service, const std::string &account, const std::string &data, bool mustExist)
{
    ItemKey key { service, account };
    // A write asks the user to unlock the item's collection, or the one new items go to. A
    // service that does not answer the first question is not asked the second.
    auto waitsForUser = [key] {
        const std::optional<Presence> presence = itemPresence(key, kPromptCheckTimeoutMs, nullptr);
        return presence == Presence::locked
            || (presence && defaultCollectionIsLocked(kPromptCheckTimeoutMs).value_or(false));
    };
    return runBounded(
        [key, data, mustExist](GCancellable *cancellable) {
            return Outcome { writeItem(key, data, mustExist, cancellable), std::nullopt };
        },
        m_limits, waitsForUser, m_watch, m_abandoned)
        .status;
}

void BoundedCalls::settle(std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_abandoned->load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SecureItemStatus BoundedCalls::add(
    const std::string &service, const std::string &account, const std::string &data)
{
    return write(service, account, data, false);
}

SecureItemStatus BoundedCalls::update(
    const std::string &service, const std::string &account, const std::string &data)
{
    return write(service, account, data, true);
}

} // namespace SecretServiceCalls
