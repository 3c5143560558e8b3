#include "SecretServiceCalls.h"

#include "BuildSettings.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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

// Whether anything owns the Secret Service name on the session bus. Asked only after a call
// failed, to tell "no Secret Service here" from a failure of the service itself.
bool secretServiceOnBus(GCancellable *cancellable)
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant *reply
        = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", secretsBusName),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

SecureItemStatus failureStatus(GError *error, GCancellable *cancellable)
{
    // The store's callers decide what a failure means; its message is not shown.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) {
        return SecureItemStatuses::ioError;
    }
    return secretServiceOnBus(cancellable) ? SecureItemStatuses::ioError
                                           : SecureItemStatuses::notAvailable;
}

// The calls below run on a worker thread; they take plain copies of their arguments.
struct ItemKey {
    std::string service;
    std::string account;
};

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
        return { SecureItemStatuses::itemNotFound, std::nullopt };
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
    return SecureItemStatuses::success;
}

// Adds (mustExist false) or updates (mustExist true) with the keychain's outcomes. Storing
// replaces an item with the same attributes, so the lookup before it decides the status.
SecureItemStatus write(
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

// Runs `work` on a worker thread and waits at most `limit` for it. A call that is given up is
// cancelled and left to finish on its own; its result is dropped.
template <typename Work>
Outcome runBounded(
    Work work, std::chrono::milliseconds limit, const std::shared_ptr<std::atomic<int>> &abandoned)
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
    std::unique_lock lock(shared->mutex);
    if (!shared->finished.wait_for(lock, limit, [&] { return shared->outcome.has_value(); })) {
        shared->givenUp = true;
        abandoned->fetch_add(1);
        g_cancellable_cancel(shared->cancellable);
        std::fprintf(stderr,
            "quillon.platform.secureitems: the Secret Service did not answer within %lld ms; "
            "the call counts as failed\n",
            static_cast<long long>(limit.count()));
        return { SecureItemStatuses::ioError, std::nullopt };
    }
    return std::move(*shared->outcome);
}

// Adds (mustExist false) or updates (mustExist true) within the limit.
SecureItemStatus boundedWrite(ItemKey key, std::string data, bool mustExist,
    std::chrono::milliseconds limit, const std::shared_ptr<std::atomic<int>> &abandoned)
{
    return runBounded(
        [key = std::move(key), data = std::move(data), mustExist](GCancellable *cancellable) {
            return Outcome { write(key, data, mustExist, cancellable), std::nullopt };
        },
        limit, abandoned)
        .status;
}

} // namespace

namespace SecretServiceCalls {

BoundedCalls::BoundedCalls(std::chrono::milliseconds callLimit)
    : m_callLimit(callLimit), m_abandoned(std::make_shared<std::atomic<int>>(0))
{ }

Outcome BoundedCalls::copyMatching(const std::string &service, const std::string &account)
{
    return runBounded([key = ItemKey { service, account }](
                          GCancellable *cancellable) { return lookup(key, cancellable); },
        m_callLimit, m_abandoned);
}

SecureItemStatus BoundedCalls::add(
    const std::string &service, const std::string &account, const std::string &data)
{
    return boundedWrite(ItemKey { service, account }, data, false, m_callLimit, m_abandoned);
}

SecureItemStatus BoundedCalls::update(
    const std::string &service, const std::string &account, const std::string &data)
{
    return boundedWrite(ItemKey { service, account }, data, true, m_callLimit, m_abandoned);
}

} // namespace SecretServiceCalls
