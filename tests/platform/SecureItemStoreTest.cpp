/*
 * Exercises the stores that keep small secret items by service and account: an owner-only JSON
 * file, a selector that prefers one store and falls back to another, and the Secret Service. The
 * file tests run on temporary user folders and the selector tests on two fakes, while the others
 * go through a helper process or talk to a session bus. Outcomes come back as status codes, so the
 * checks compare codes as well as bytes. The message handler and the static lists it fills belong
 * to the whole process, so tests that use them clear the list first and put the old handler back.
 */
#include "PrivateSessionBus.h"
#include "StoreTestSupport.h"

#include "SecretServiceItemStore.h"
#include "fakes/FakeSecureItemStore.h"
#include "platform/linux/FileSecureItemStore.h"
#include "platform/linux/HelperSecureItemStore.h"
#include "platform/linux/SelectingSecureItemStore.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace SecureItemStatuses;
using storetest::runHelper;

const QString service = QStringLiteral("com.brivane.quillon");
// The explicit length keeps the zero byte in the middle, where a plain C string would end. A store
// that passed its data through text would lose or change these bytes.
const QByteArray notUtf8("\xff\xfe\x00\x80 bytes", 10);

// ----- the owner-only file -------------------------------------------------------------------

class FileSecureItems : public storetest::IsolatedUserDirs {
protected:
    // A Qt message handler is a plain function pointer, so the lambda installed as one can capture
    // nothing. It reaches this list through a static function instead, and the list outlives each
    // test, so it has to be cleared before use.
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }
    static QString path() { return FileSecureItemStore::standardFilePath(); }
    static void writeRaw(const QByteArray &content)
    {
        // Nothing has created the store's folder yet when a test plants its file before the first
        // write. The file is closed and flushed when it goes out of scope, before any store reads
        // it.
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
};

TEST_F(FileSecureItems, KeepsItemsWithTheKeychainsOutcomes)
{
    FileSecureItemStore store;
    // XDG_DATA_HOME points at the data folder under homePath(), so this also shows that the store
    // follows the test's own folders.
    EXPECT_EQ(QFileInfo(store.filePath()).absoluteFilePath(),
        homePath() + QStringLiteral("/data/com.brivane.quillon/secure-items.json"));

    EXPECT_EQ(store.copyMatching(service, "device-id").status, itemNotFound);
    EXPECT_EQ(store.update(service, "device-id", "x"), itemNotFound);
    // The order matters: the same call that succeeds on an absent item reports duplicateItem on a
    // present one, and the second add must leave the first bytes alone, as the read through the
    // other instance shows.
    EXPECT_EQ(store.add(service, "device-id", notUtf8), success);
    EXPECT_EQ(store.add(service, "device-id", "other"), duplicateItem);
    EXPECT_EQ(store.add(service, "activation", QByteArray()), success);
    // The same account under another service is a separate item. It must neither clash here nor
    // change when device-id of the first service is updated below.
    EXPECT_EQ(store.add("another.service", "device-id", "theirs"), success);

    FileSecureItemStore other; // reads the file afresh
    SecureItemCopyResult found = other.copyMatching(service, "device-id");
    EXPECT_EQ(found.status, success);
    EXPECT_EQ(found.data, notUtf8);
    // The data is an optional, and an optional without a value never equals a QByteArray. This
    // therefore tells an item stored empty from one whose bytes could not be given.
    EXPECT_EQ(other.copyMatching(service, "activation").data, QByteArray());

    EXPECT_EQ(other.update(service, "device-id", "updated"), success);
    // The update went through the other instance, so this one must not answer from what it knew
    // before.
    EXPECT_EQ(store.copyMatching(service, "device-id").data, "updated");
    EXPECT_EQ(store.copyMatching("another.service", "device-id").data, "theirs");
}

TEST_F(FileSecureItems, FileAndFolderAreOwnerOnlyAndHoldNoSecretInTheClear)
{
    writeRaw(R"({"items": []})");
    // The planted file starts readable by group and others, so the checks below show that a write
    // tightens an existing file and not just that new files start out private.
    QFile::setPermissions(path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther);

    FileSecureItemStore store;
    ASSERT_EQ(store.add(service, "activation", "vless-user-id-1234"), success);
    // In Qt's flags the mask 0x0777 covers the user, group and other digits and leaves out the
    // separate owner digit 0x7000. Read and write for the user give 0x0600, so one bit for group
    // or others would make the values differ.
    EXPECT_EQ(
        QFileInfo(path()).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QFile::permissions(path())
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                | QFileDevice::WriteOther),
        0);
    // A folder open to others would let them list or reach the files in it, whatever the mode of
    // the file itself.
    EXPECT_EQ(QFile::permissions(QFileInfo(path()).absolutePath())
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeGroup
                | QFileDevice::ExeOther),
        0);

    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_FALSE(content.contains("vless-user-id-1234")) << "stored as base64";
    // The check before this one would also pass if the item had never been written. Finding the
    // encoded form proves that it is there.
    EXPECT_TRUE(content.contains(QByteArray("vless-user-id-1234").toBase64()));
}

struct DamagedItemsCase {
    // Becomes the last part of the test's name, for which GoogleTest takes letters and digits.
    const char *name;
    QByteArray content;
};

class DamagedItemsFile : public FileSecureItems,
                         public ::testing::WithParamInterface<DamagedItemsCase> { };

// What the file held may be the only copy of the device id: it is never written over. Reads say
// they failed (not "no item", which would make a new id), and the next write moves the file aside
// under a name with the time, says so once, and only then starts a new file.
TEST_P(DamagedItemsFile, ReadsFailAndTheNextWriteMovesItAsideOnce)
{
    writeRaw(GetParam().content);
    QStringList &said = messages();
    // The list still holds what an earlier case of this suite logged, and the count below must
    // cover this case alone.
    said.clear();
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
              messages().append(text);
          });

    FileSecureItemStore store;
    // ioError and itemNotFound lead a caller to different actions, so the exact code is checked
    // and not just that the read failed.
    EXPECT_EQ(store.copyMatching(service, "device-id").status, ioError);
    // This add moves the damaged file away and starts a new one. The add after it finds a good
    // file, so it must neither move anything nor log again.
    EXPECT_EQ(store.add(service, "device-id", "id"), success);
    EXPECT_EQ(store.add(service, "activation", "vless-secret"), success);
    // A new instance has nothing in memory, so the id it returns came from the new file, and the
    // second add kept it.
    EXPECT_EQ(FileSecureItemStore().copyMatching(service, "device-id").data, "id");
    // The handler goes back before the first ASSERT, which would return from the test at once and
    // leave it installed for those that follow.
    qInstallMessageHandler(previous);

    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(file.readAll()).isObject());

    const QStringList aside = QDir(QFileInfo(path()).absolutePath())
                                  .entryList({ QStringLiteral("secure-items.json.unreadable-*") });
    ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    // The name ends in eight digits, a T, six digits, a dot, three digits and a Z, the shape of a
    // UTC time to the millisecond.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(unreadable-\d{8}T\d{6}\.\d{3}Z$)"))
                    .match(aside.first())
                    .hasMatch())
        << aside.first().toStdString();
    QFile kept(QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), GetParam().content) << "moved as it was";

    // One failed read and two writes together give a single message. It has to name the moved
    // file, so that a user can find it, and must not quote an item.
    ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
    EXPECT_TRUE(said.first().contains(aside.first())) << said.first().toStdString();
    EXPECT_FALSE(said.first().contains("vless-secret"));
}

// Each case fails at another stage: nothing to parse, broken JSON, valid JSON with a list at the
// top, and an object whose items entry is no list. TooLarge is well formed with a proper empty
// list, so its padding of 5 * 1024 * 1024 bytes is all that can make the store refuse it.
INSTANTIATE_TEST_SUITE_P(Files, DamagedItemsFile,
    ::testing::Values(DamagedItemsCase { "Empty", "" },
        DamagedItemsCase { "Truncated",
            R"({"items": [{"service": "com.brivane.quillon", "account": "device-id", "da)" },
        DamagedItemsCase { "BinaryGarbage", QByteArray("\x00\xff{\"items\x01\x02", 12) },
        DamagedItemsCase { "WrongShape", R"(["com.brivane.quillon", "device-id"])" },
        DamagedItemsCase { "ItemsNotAList", R"({"items": {"device-id": "aWQ="}})" },
        DamagedItemsCase { "TooLarge",
            R"({"items": [], "padding": ")" + QByteArray(5 * 1024 * 1024, 'x') + R"("})" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileSecureItems, UnreadableItemDataIsPresentButYieldsNoBytes)
{
    // The file as a whole is valid and a single item has bad data, so unlike the damaged files
    // above it can still be read and its other fields count.
    writeRaw(R"({"items": [{"service": "com.brivane.quillon", "account": "device-id",
                            "data": "not base64!"}]})");
    FileSecureItemStore store;
    const SecureItemCopyResult found = store.copyMatching(service, "device-id");
    // Success without a value means that the item exists but its bytes are lost. It still holds
    // its place, so add reports a duplicate and update is the call that repairs it.
    EXPECT_EQ(found.status, success);
    EXPECT_FALSE(found.data.has_value());
    EXPECT_EQ(store.add(service, "device-id", "id"), duplicateItem);
    EXPECT_EQ(store.update(service, "device-id", "id"), success);
    EXPECT_EQ(store.copyMatching(service, "device-id").data, "id");
}

// ----- choosing between the Secret Service and the file --------------------------------------

class SelectingStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto primary = std::make_unique<FakeSecureItemStore>();
        auto fallback = std::make_unique<FakeSecureItemStore>();
        // The plain pointers are taken before the moves, which leave both unique_ptrs empty. The
        // selector owns the fakes from then on, so the pointers are valid as long as store is.
        secretService = primary.get();
        file = fallback.get();
        store = std::make_unique<SelectingSecureItemStore>(
            std::move(primary), std::move(fallback), QStringLiteral("/tmp/items.json"));
        // Cleared before the handler goes in, because the list is static and keeps the warnings of
        // the previous test.
        warnings().clear();
        previousHandler
            = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                         const QString &text) { warnings().append(text); });
    }
    void TearDown() override { qInstallMessageHandler(previousHandler); }

    static QStringList &warnings()
    {
        static QStringList list;
        return list;
    }

    FakeSecureItemStore *secretService = nullptr;
    FakeSecureItemStore *file = nullptr;
    std::unique_ptr<SelectingSecureItemStore> store;
    QtMessageHandler previousHandler = nullptr;
};

TEST_F(SelectingStore, UsesTheSecretServiceWhileItAnswersEvenWithFailures)
{
    secretService->put(service, "device-id", "id");
    EXPECT_EQ(store->copyMatching(service, "device-id").data, "id");
    // Setting a status makes the fake answer with it. ioError and interactionNotAllowed are
    // answers from a service that is there, so they go to the caller unchanged and do not lead to
    // the file.
    secretService->addStatus = ioError;
    EXPECT_EQ(store->add(service, "activation", "a"), ioError);
    secretService->copyStatus = interactionNotAllowed;
    EXPECT_EQ(store->copyMatching(service, "device-id").status, interactionNotAllowed);
    EXPECT_FALSE(store->usingFallback());
    // Had the selector so much as looked at the file, one of these counts would be above zero.
    EXPECT_EQ(file->copyCalls + file->addCalls + file->updateCalls, 0);
    EXPECT_TRUE(warnings().isEmpty());
}

TEST_F(SelectingStore, FallsBackForTheRestOfTheRunSayingSoOnceWithoutSecrets)
{
    // Both fakes hold the same item with different bytes, so the bytes that come back tell which
    // store answered.
    secretService->put(service, "device-id", "from-secret-service");
    secretService->copyStatus = notAvailable;
    file->put(service, "device-id", "from-file");

    EXPECT_EQ(store->copyMatching(service, "device-id").data, "from-file");
    EXPECT_TRUE(store->usingFallback());

    secretService->copyStatus.reset(); // the service coming back later does not switch back
    EXPECT_EQ(store->copyMatching(service, "device-id").data, "from-file");
    EXPECT_EQ(store->add(service, "activation", "secret-value"), success);
    EXPECT_EQ(file->item(service, "activation"), "secret-value");
    // One read reached the Secret Service, the one that found it unavailable. The later read and
    // the add went straight to the file.
    EXPECT_EQ(secretService->copyCalls, 1);
    EXPECT_EQ(secretService->addCalls, 0);

    // Two reads and an add after the switch still give one warning. It names the file now in use
    // and none of the values.
    ASSERT_EQ(warnings().size(), 1);
    EXPECT_TRUE(warnings()[0].contains("/tmp/items.json")) << warnings()[0].toStdString();
    EXPECT_FALSE(warnings()[0].contains("secret-value"));
    EXPECT_FALSE(warnings()[0].contains("from-file"));
}

// A run without a Secret Service kept the device id in the file; a later run with one finds it
// there instead of making a new id (a new identity), and puts it into the Secret Service.
TEST_F(SelectingStore, AnItemOnlyTheFileHoldsIsTakenIntoTheSecretService)
{
    file->put(service, "device-id", "kept-in-the-file");
    file->put(service, "activation", "older-activation");
    secretService->put(service, "activation", "activation");

    // The Secret Service answers itemNotFound, the file has the item, and the same read both
    // returns it and adds it to the Secret Service.
    EXPECT_EQ(store->copyMatching(service, "device-id").data, "kept-in-the-file");
    EXPECT_EQ(secretService->item(service, "device-id"), "kept-in-the-file");
    EXPECT_EQ(store->copyMatching(service, "activation").data, "activation")
        << "the Secret Service's own item comes first";
    const SecureItemCopyResult absent = store->copyMatching(service, "nothing");
    // When neither store has the item the answer stays itemNotFound, and an absent item is no
    // reason to switch to the file.
    EXPECT_EQ(absent.status, itemNotFound);
    EXPECT_FALSE(store->usingFallback());
    // Taking items over reads the file but does not add to it or update it. The put calls that
    // filled the fake are not counted.
    EXPECT_EQ(file->addCalls + file->updateCalls, 0);

    // When the Secret Service refuses the item, the next read finds it in the file again.
    secretService->addStatus = ioError;
    file->put(service, "account-2", "also-kept");
    // The failed add does not spoil the read: the caller still gets the bytes found in the file.
    EXPECT_EQ(store->copyMatching(service, "account-2").data, "also-kept");
    const int addsSoFar = secretService->addCalls;
    EXPECT_EQ(store->copyMatching(service, "account-2").data, "also-kept");
    // After ioError each read tries the add again, so the second read raises the count by exactly
    // one.
    EXPECT_EQ(secretService->addCalls, addsSoFar + 1);

    // A keyring the user left locked when asked is not asked again in this run.
    secretService->addStatus = interactionNotAllowed;
    EXPECT_EQ(store->copyMatching(service, "account-2").data, "also-kept");
    EXPECT_EQ(store->copyMatching(service, "account-2").data, "also-kept");
    // Of the two reads above, the first tries once more and is told interactionNotAllowed, and the
    // second does not try. The total is therefore addsSoFar + 2, where a retry on each read would
    // give addsSoFar + 3.
    EXPECT_EQ(secretService->addCalls, addsSoFar + 2);
    EXPECT_TRUE(warnings().isEmpty());
}

TEST_F(SelectingStore, AWriteThatFindsNoSecretServiceIsRetriedOnTheFile)
{
    secretService->addStatus = notAvailable;
    // The caller sees the file's success and not notAvailable, so a first write is not lost when
    // no earlier read has made the switch.
    EXPECT_EQ(store->add(service, "device-id", "id"), success);
    EXPECT_EQ(file->item(service, "device-id"), "id");
}

// ----- with no session bus at all ------------------------------------------------------------

class NoSessionBus : public storetest::IsolatedUserDirs { };

TEST_F(NoSessionBus, ItemsGoToTheOwnerOnlyFileAndStandardErrorSaysSoOnce)
{
    // The copy is taken after SetUp has set the XDG variables, so the helper writes into the
    // test's folders too.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + homePath() + QStringLiteral("/no-bus-here"));
    // A D-Bus client can also look for or launch a session bus through the X display, so that way
    // is closed as well.
    environment.remove(QStringLiteral("DISPLAY"));
    const QByteArray secret("vless-user-\xff-id", 14);

    // The secret holds a byte that is not valid UTF-8, so it travels as base64, both in the
    // arguments and in the helper's output.
    const storetest::HelperRun run
        = runHelper({ QStringLiteral("secure-roundtrip"), QStringLiteral("activation"),
                        QString::fromLatin1(secret.toBase64()) },
            environment);
    ASSERT_TRUE(run.finished) << run.errors.constData();
    // The 0 after add and copy is the status. The last line shows that the store had switched to
    // the file by the end.
    EXPECT_EQ(run.lines, QByteArrayList({ "add 0", "copy 0 " + secret.toBase64(), "fallback" }));
    EXPECT_EQ(run.errors.count("No Secret Service"), 1) << run.errors.constData();
    // The secret must not reach standard error in either form, so both its base64 and its readable
    // start are looked for.
    EXPECT_FALSE(run.errors.contains(secret.toBase64()));
    EXPECT_FALSE(run.errors.contains("vless"));

    const QString file = homePath() + QStringLiteral("/data/com.brivane.quillon/secure-items.json");
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(QFile::permissions(file) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// ----- a Secret Service that never answers ---------------------------------------------------

// A private bus on which something owns org.freedesktop.secrets but never replies.
class SilentSecretService : public storetest::PrivateSecretServiceTest {
protected:
    void SetUp() override
    {
        PrivateSecretServiceTest::SetUp();
        // A skip or a failed assertion in the base SetUp returns from that function alone. Without
        // this check the code below would run with a connection that may be null.
        if (setUpStopped()) {
            return;
        }
        // Swallow every call addressed to us: no reply, no error.
        g_dbus_connection_add_filter(
            bus().connection(),
            [](GDBusConnection *, GDBusMessage *message, gboolean incoming,
                gpointer) -> GDBusMessage * {
                // GDBus passes the filter a reference to the message. Returning null drops the
                // message, so the reference has to be released here.
                if (incoming
                    && g_dbus_message_get_message_type(message)
                        == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    g_object_unref(message);
                    return nullptr;
                }
                // Outgoing messages and incoming replies or signals pass through unchanged, and
                // the reference goes back to GDBus with them.
                return message;
            },
            nullptr, nullptr);
    }

    QProcessEnvironment environment() { return bus().environment(); }
};

TEST_F(SilentSecretService, CallsFailWithinTheirLimitInsteadOfHanging)
{
    const storetest::HelperRun run
        = runHelper({ QStringLiteral("secret-copy"), service, QStringLiteral("device-id"),
                        QStringLiteral("300") },
            environment());
    // runHelper gives up after 30 seconds, so a call that waited without end shows up here as an
    // unfinished run.
    ASSERT_TRUE(run.finished) << "the call hung";
    EXPECT_EQ(run.exitCode, 0) << "the program ends normally with a call still pending";
    // The second call fails at once while the first is still stuck behind the silent service.
    EXPECT_EQ(run.lines, QByteArrayList({ "copy -36 -", "copy -36 -" })) << run.errors.constData();
}

// ----- the real Secret Service ---------------------------------------------------------------

// Runs only inside scripts/with-session, whose private gnome-keyring these tests may fill; never
// against the keyring of the developer's own desktop. Each case runs with the calls in this
// process and through the secure-items helper, as the program makes them.
struct SecretServiceRoute {
    const char *name;
    // A function and not a ready store, so that each test builds a new one in its own fixture.
    std::unique_ptr<SecureItemStore> (*make)();
};

class SecretService : public ::testing::TestWithParam<SecretServiceRoute> {
protected:
    void SetUp() override
    {
        // The marker is checked before the first call on the store, so outside the private session
        // the tests ask nothing of a keyring.
        if (qgetenv("QUILLON_IN_SESSION") != "1") {
            GTEST_SKIP() << "needs a private Secret Service: run under scripts/with-session";
        }
        // The probe account is never stored, so a working service answers itemNotFound and the
        // test goes on. Only notAvailable skips it.
        if (store.copyMatching(testService, "probe").status == notAvailable) {
            GTEST_SKIP() << "no Secret Service on the session bus";
        }
    }

    // A service name of its own, so that tests running side by side never share an item.
    const QString testService
        = QStringLiteral("com.brivane.quillon.test.") + QUuid::createUuid().toString(QUuid::Id128);
    // Members are initialised in the order they are declared, so the owner has to stand before the
    // reference bound to what it holds.
    std::unique_ptr<SecureItemStore> storeOwner = GetParam().make();
    SecureItemStore &store = *storeOwner;
};

INSTANTIATE_TEST_SUITE_P(Routes, SecretService,
    ::testing::Values(SecretServiceRoute { "InProcess",
                          []() -> std::unique_ptr<SecureItemStore> {
                              return std::make_unique<SecretServiceItemStore>();
                          } },
        SecretServiceRoute { "ThroughTheHelper",
            []() -> std::unique_ptr<SecureItemStore> {
                // The macro has to expand to a string literal, since QStringLiteral builds its
                // string at compile time.
                return std::make_unique<HelperSecureItemStore>(
                    QStringLiteral(QUILLON_SECURE_ITEMS_HELPER));
            } }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(SecretService, KeepsItemsWithTheKeychainsOutcomes)
{
    EXPECT_EQ(store.copyMatching(testService, "device-id").status, itemNotFound);
    // These are the outcomes expected of the file store above, so callers can treat both stores
    // alike.
    EXPECT_EQ(store.update(testService, "device-id", "x"), itemNotFound);
    EXPECT_EQ(store.add(testService, "device-id", notUtf8), success);
    EXPECT_EQ(store.add(testService, "device-id", "other"), duplicateItem);
    EXPECT_EQ(store.add(testService, "activation", R"({"vpnUserId":"u"})"), success);

    const SecureItemCopyResult found = store.copyMatching(testService, "device-id");
    EXPECT_EQ(found.status, success);
    EXPECT_EQ(found.data, notUtf8) << "bytes kept as they are";
    EXPECT_EQ(store.update(testService, "device-id", "updated"), success);
    EXPECT_EQ(store.copyMatching(testService, "device-id").data, "updated");
    // Updating one account must leave the other account of the same service as it was.
    EXPECT_EQ(store.copyMatching(testService, "activation").data, R"({"vpnUserId":"u"})");

    // Line breaks, spaces and nothing at all come back as they went in.
    const QByteArray lines("two\nlines and spaces\n");
    EXPECT_EQ(store.update(testService, "activation", lines), success);
    EXPECT_EQ(store.copyMatching(testService, "activation").data, lines);
    EXPECT_EQ(store.update(testService, "activation", QByteArray()), success);
    const SecureItemCopyResult empty = store.copyMatching(testService, "activation");
    EXPECT_EQ(empty.status, success);
    // An empty value has to come back as present and empty. A store that reported it as missing
    // data would fail here, although the status is success.
    EXPECT_EQ(empty.data, QByteArray());
}

TEST_P(SecretService, AnotherProcessFindsTheItem)
{
    ASSERT_EQ(store.add(testService, "device-id", "e621e1f8c36c495a93fc0c247a3e6e5f"), success);
    // Whichever route stored the item, it is read by a separate process, so it must have reached
    // the service and not just this process's memory.
    const storetest::HelperRun run = runHelper({ QStringLiteral("secret-copy"), testService,
        QStringLiteral("device-id"), QStringLiteral("5000") });
    ASSERT_TRUE(run.finished);
    const QByteArray expected
        = "copy 0 " + QByteArray("e621e1f8c36c495a93fc0c247a3e6e5f").toBase64();
    // The helper prints two reads of the item, and both must give the same bytes.
    EXPECT_EQ(run.lines, QByteArrayList({ expected, expected })) << run.errors.constData();
}

} // namespace
