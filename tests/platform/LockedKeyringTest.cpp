// The secure-items helper against a locked keyring: a Secret Service of the test's own on a
// private bus holds one collection, locked, with at most one item, and asks for the unlock with a
// prompt that the test answers (or not) once the helper has said that the user is being asked.

#include "PrivateSessionBus.h"
#include "StoreTestSupport.h"

#include "platform/SecureItemStatuses.h"

#include <QByteArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const collectionPath = "/org/freedesktop/secrets/collection/login";
const char *const itemPath = "/org/freedesktop/secrets/collection/login/1";
const char *const sessionPath = "/org/freedesktop/secrets/session/1";
const char *const promptPath = "/org/freedesktop/secrets/prompt/1";

// The Secret Service's side of what libsecret asks, for one locked collection. Calls arrive
// through a filter on the bus's own thread and are answered in order on a thread of the fake's.
class FakeKeyring {
public:
    // How a store into the locked collection is answered: with a prompt to unlock it (as the
    // Secret Service's D-Bus API describes), or with the IsLocked error (as gnome-keyring
    // does; the client then unlocks the collection and stores again).
    enum class LockedCreation { prompt, isLockedError };

    explicit FakeKeyring(
        GDBusConnection *connection, LockedCreation lockedCreation = LockedCreation::prompt)
        : m_connection(connection), m_lockedCreation(lockedCreation)
    {
        m_filter = g_dbus_connection_add_filter(m_connection, &FakeKeyring::filter, this, nullptr);
        m_worker = std::thread([this] { serve(); });
    }

    ~FakeKeyring()
    {
        g_dbus_connection_remove_filter(m_connection, m_filter);
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_worker.join();
        for (GDBusMessage *message : m_calls) {
            g_object_unref(message);
        }
    }

    void holdItem(const std::string &secret)
    {
        std::lock_guard lock(m_mutex);
        m_secret = secret;
    }

    std::optional<std::string> item()
    {
        std::lock_guard lock(m_mutex);
        return m_secret;
    }

    bool locked()
    {
        std::lock_guard lock(m_mutex);
        return m_locked;
    }

    // What the client did with the prompt: showed it, and withdrew it (waits a little for
    // either, as both come from the helper's own threads).
    bool promptShown()
    {
        return waitFor([this] { return m_promptShown; });
    }
    bool promptWithdrawn()
    {
        return waitFor([this] { return m_withdrawn; });
    }
    bool itemCreationAsked()
    {
        std::lock_guard lock(m_mutex);
        return m_creationAsked;
    }

    // The user's answer to the prompt that shows: unlock the collection, or dismiss the prompt.
    void answerPrompt(bool unlock)
    {
        ASSERT_TRUE(promptShown()) << "no prompt was shown";
        std::unique_lock lock(m_mutex);
        m_locked = !unlock;
        GVariant *result = completion(unlock);
        lock.unlock();
        complete(!unlock, result);
    }

private:
    static GDBusMessage *filter(
        GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer self)
    {
        if (!incoming
            || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return message;
        }
        auto *keyring = static_cast<FakeKeyring *>(self);
        {
            std::lock_guard lock(keyring->m_mutex);
            if (keyring->m_stopping) {
                return message; // a filter may still run once it has been removed
            }
            keyring->m_calls.push_back(message);
        }
        keyring->m_changed.notify_all();
        return nullptr;
    }

    void serve()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [this] { return m_stopping || !m_calls.empty(); });
            if (m_stopping) {
                return;
            }
            GDBusMessage *call = m_calls.front();
            m_calls.pop_front();
            GDBusMessage *reply = answer(call);
            lock.unlock();
            m_changed.notify_all();
            g_dbus_connection_send_message(
                m_connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
            g_object_unref(reply);
            g_object_unref(call);
            lock.lock();
        }
    }

    template <typename Condition> bool waitFor(Condition condition)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), condition);
    }

    // What the prompt's end gives the client, and what the keyring does then. Called with the
    // mutex held.
    GVariant *completion(bool unlocked)
    {
        m_promptShown = false; // the next call asks again
        GVariant *result = nullptr;
        if (m_pendingCreation) {
            if (unlocked) {
                m_secret = *m_pendingCreation;
            }
            result = g_variant_new_object_path(unlocked ? itemPath : "/");
        } else {
            std::vector<const char *> paths;
            for (const std::string &path : m_unlocking) {
                paths.push_back(path.c_str());
            }
            result = g_variant_new_objv(paths.data(), unlocked ? gssize(paths.size()) : 0);
        }
        m_pendingCreation.reset();
        m_unlocking.clear();
        return result;
    }

    void complete(bool dismissed, GVariant *result)
    {
        g_dbus_connection_emit_signal(m_connection, nullptr, promptPath,
            "org.freedesktop.Secret.Prompt", "Completed",
            g_variant_new("(bv)", gboolean(dismissed), result), nullptr);
    }

    static GDBusMessage *reply(GDBusMessage *call, GVariant *body)
    {
        GDBusMessage *message = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_body(message, body);
        return message;
    }

    // Called with the mutex held.
    GDBusMessage *answer(GDBusMessage *call)
    {
        const std::string member = g_dbus_message_get_member(call);
        const std::string path = g_dbus_message_get_path(call);
        GVariant *body = g_dbus_message_get_body(call);
        const bool isCollection
            = path == collectionPath || path == "/org/freedesktop/secrets/aliases/default";
        if (member == "GetAll") {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
            if (isCollection) {
                g_variant_builder_add(
                    &properties, "{sv}", "Locked", g_variant_new_boolean(m_locked));
            }
            return reply(call, g_variant_new("(a{sv})", &properties));
        }
        if (member == "Get" && isCollection) {
            return reply(call, g_variant_new("(v)", g_variant_new_boolean(m_locked)));
        }
        if (member == "OpenSession") {
            const gchar *algorithm = nullptr;
            g_variant_get_child(body, 0, "&s", &algorithm);
            if (std::string(algorithm) != "plain") {
                return g_dbus_message_new_method_error(
                    call, "org.freedesktop.DBus.Error.NotSupported", "only plain sessions here");
            }
            return reply(call, g_variant_new("(vo)", g_variant_new_string(""), sessionPath));
        }
        if (member == "SearchItems") {
            const gchar *none[] = { nullptr };
            const gchar *const *found = m_secret ? &itemPath : none;
            const int count = m_secret ? 1 : 0;
            return reply(call,
                g_variant_new("(@ao@ao)",
                    g_variant_new_objv(m_locked ? none : found, m_locked ? 0 : count),
                    g_variant_new_objv(m_locked ? found : none, m_locked ? count : 0)));
        }
        if (member == "ReadAlias") {
            return reply(call, g_variant_new("(o)", collectionPath));
        }
        if (member == "Unlock") {
            GVariant *objects = g_variant_get_child_value(body, 0);
            if (!m_locked) {
                return reply(call, g_variant_new("(@aoo)", objects, "/"));
            }
            gsize count = 0;
            const gchar **paths = g_variant_get_objv(objects, &count);
            m_unlocking.assign(paths, paths + count);
            g_free(paths);
            g_variant_unref(objects);
            return reply(call, g_variant_new("(@aoo)", g_variant_new_objv(nullptr, 0), promptPath));
        }
        if (member == "CreateItem") {
            m_creationAsked = true;
            GVariant *secret = g_variant_get_child_value(body, 1);
            GVariant *bytes = g_variant_get_child_value(secret, 2);
            gsize length = 0;
            const auto *data
                = static_cast<const char *>(g_variant_get_fixed_array(bytes, &length, 1));
            std::string value(data, length);
            g_variant_unref(bytes);
            g_variant_unref(secret);
            if (m_locked && m_lockedCreation == LockedCreation::isLockedError) {
                return g_dbus_message_new_method_error(
                    call, "org.freedesktop.Secret.Error.IsLocked", "the collection is locked");
            }
            if (m_locked) {
                m_pendingCreation = value;
                return reply(call, g_variant_new("(oo)", "/", promptPath));
            }
            m_secret = value;
            return reply(call, g_variant_new("(oo)", itemPath, "/"));
        }
        if (member == "GetSecrets" && !m_locked && m_secret) {
            GVariantBuilder secrets;
            g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
            g_variant_builder_add(&secrets, "{o(o@ay@ays)}", itemPath, sessionPath,
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                g_variant_new_fixed_array(
                    G_VARIANT_TYPE_BYTE, m_secret->data(), m_secret->size(), 1),
                "application/octet-stream");
            return reply(call, g_variant_new("(a{o(oayays)})", &secrets));
        }
        if (member == "Prompt") {
            m_promptShown = true;
            return reply(call, nullptr);
        }
        if (member == "Dismiss") {
            // The prompt ends dismissed, as it would had the user dismissed it.
            m_withdrawn = true;
            complete(true, completion(false));
            return reply(call, nullptr);
        }
        return g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
            "the fake keyring does not know this call");
    }

    GDBusConnection *m_connection;
    LockedCreation m_lockedCreation;
    guint m_filter = 0;
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<GDBusMessage *> m_calls;
    bool m_stopping = false;
    bool m_locked = true;
    std::optional<std::string> m_secret;
    std::optional<std::string> m_pendingCreation;
    std::vector<std::string> m_unlocking;
    bool m_promptShown = false;
    bool m_withdrawn = false;
    bool m_creationAsked = false;
};

// The helper as the program runs it, with a short call limit: every call here outlasts it.
class LockedKeyring : public storetest::PrivateSecretServiceTest {
protected:
    void SetUp() override
    {
        PrivateSecretServiceTest::SetUp();
        if (setUpStopped()) {
            return;
        }
        keyring.emplace(bus().connection());
    }

    void useKeyring(FakeKeyring::LockedCreation lockedCreation)
    {
        keyring.reset();
        keyring.emplace(bus().connection(), lockedCreation);
    }

    void TearDown() override
    {
        if (m_helper.state() != QProcess::NotRunning) {
            m_helper.closeWriteChannel();
            if (!m_helper.waitForFinished(5000)) {
                m_helper.kill();
                m_helper.waitForFinished(5000);
            }
        }
        keyring.reset();
        PrivateSecretServiceTest::TearDown();
    }

    void startHelper(int promptLimitMs)
    {
        m_helper.setProcessEnvironment(bus().environment());
        m_helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_helper.start(QStringLiteral(QUILLON_SECURE_ITEMS_HELPER),
            { QStringLiteral("--call-limit-ms"), QStringLiteral("100"),
                QStringLiteral("--prompt-limit-ms"), QString::number(promptLimitMs) });
        ASSERT_TRUE(m_helper.waitForStarted(5000));
    }

    void send(const char *operation, const QByteArray &data = {})
    {
        QByteArray line = QByteArray(operation) + ' ' + QByteArray("com.brivane.quillon").toBase64()
            + ' ' + QByteArray("device-id").toBase64();
        if (std::string(operation) != "copy") {
            line += ' ' + data.toBase64();
        }
        m_helper.write(line + '\n');
    }

    void closeInput() { m_helper.closeWriteChannel(); }
    bool helperEnds() { return m_helper.waitForFinished(10000); }

    QByteArray nextLine()
    {
        while (!m_helper.canReadLine() && m_helper.waitForReadyRead(10000)) { }
        return m_helper.readLine().trimmed();
    }

    std::optional<FakeKeyring> keyring;

private:
    QProcess m_helper;
};

QByteArray status(SecureItemStatus value)
{
    return QByteArray::number(value);
}

using namespace SecureItemStatuses;

TEST_F(LockedKeyring, AReadWaitsForTheUserToUnlockPastTheCallLimit)
{
    keyring->holdItem("e621e1f8c36c495a93fc0c247a3e6e5f");
    ASSERT_NO_FATAL_FAILURE(startHelper(30000));
    send("copy");
    EXPECT_EQ(nextLine(), "prompt");
    keyring->answerPrompt(true);
    EXPECT_EQ(nextLine(), "0 " + QByteArray("e621e1f8c36c495a93fc0c247a3e6e5f").toBase64());
    EXPECT_FALSE(keyring->locked());
}

// A dismissed prompt leaves the item where it is: reads and writes fail as a locked store, never
// as "no item" (which would make a new device id and write it over the old one once unlocked).
TEST_F(LockedKeyring, ADismissedUnlockIsALockedStoreNeverNoItem)
{
    keyring->holdItem("the-old-id");
    ASSERT_NO_FATAL_FAILURE(startHelper(30000));
    send("copy");
    EXPECT_EQ(nextLine(), "prompt");
    keyring->answerPrompt(false);
    EXPECT_EQ(nextLine(), status(interactionNotAllowed));

    send("update", "a-new-id");
    EXPECT_EQ(nextLine(), "prompt");
    keyring->answerPrompt(false);
    EXPECT_EQ(nextLine(), status(interactionNotAllowed));
    EXPECT_FALSE(keyring->itemCreationAsked());
    EXPECT_EQ(keyring->item(), "the-old-id");
}

// A write of an item that is not there yet goes into the locked collection: the user unlocks it
// and the item is stored, or dismisses the prompt and nothing is (a dismissed store that the
// Secret Service calls a success included).
struct LockedWrite {
    const char *name;
    FakeKeyring::LockedCreation lockedCreation;
    bool unlock;
};

class WriteIntoALockedCollection : public LockedKeyring,
                                   public ::testing::WithParamInterface<LockedWrite> { };

TEST_P(WriteIntoALockedCollection, WaitsForTheUserAndStoresOnlyWhenUnlocked)
{
    useKeyring(GetParam().lockedCreation);
    ASSERT_NO_FATAL_FAILURE(startHelper(30000));
    send("add", "a-new-id");
    EXPECT_EQ(nextLine(), "prompt");
    keyring->answerPrompt(GetParam().unlock);
    if (GetParam().unlock) {
        EXPECT_EQ(nextLine(), status(success));
        EXPECT_EQ(keyring->item(), "a-new-id");
    } else {
        EXPECT_EQ(nextLine(), status(interactionNotAllowed));
        EXPECT_EQ(keyring->item(), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Keyrings, WriteIntoALockedCollection,
    ::testing::Values(LockedWrite { "PromptUnlocked", FakeKeyring::LockedCreation::prompt, true },
        LockedWrite { "PromptDismissed", FakeKeyring::LockedCreation::prompt, false },
        LockedWrite { "IsLockedThenUnlocked", FakeKeyring::LockedCreation::isLockedError, true },
        LockedWrite { "IsLockedThenDismissed", FakeKeyring::LockedCreation::isLockedError, false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LockedKeyring, APromptNobodyAnswersIsWithdrawnAfterItsLimit)
{
    keyring->holdItem("the-old-id");
    ASSERT_NO_FATAL_FAILURE(startHelper(1000));
    send("copy");
    EXPECT_EQ(nextLine(), "prompt");
    EXPECT_EQ(nextLine(), status(ioError));
    EXPECT_TRUE(keyring->promptWithdrawn());
}

// A program that goes while the prompt shows (its end of the helper's input closed) wants no
// answer: the prompt is withdrawn at once, not at the prompt limit, and the helper ends.
TEST_F(LockedKeyring, AProgramThatGoesTakesItsPromptWithIt)
{
    keyring->holdItem("the-old-id");
    ASSERT_NO_FATAL_FAILURE(startHelper(60000));
    send("copy");
    EXPECT_EQ(nextLine(), "prompt");
    ASSERT_TRUE(keyring->promptShown());
    closeInput();
    EXPECT_TRUE(keyring->promptWithdrawn());
    EXPECT_TRUE(helperEnds());
}

} // namespace
