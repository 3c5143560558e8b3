/*
 * These tests run a JSON-file store of VPN profiles against a temporary directory, through its
 * asynchronous create, load, save and remove calls. The fixture pumps each task to its end, so a
 * test body reads as plain sequential code. Results are checked from two sides: through the
 * store's own loading, and by reading the file's raw JSON, bytes, mode and inode directly. The
 * second view matters because the store hides entries it can't present as profiles, yet has to
 * carry them through a save.
 */
#include "platform/linux/FileVpnPreferences.h"
#include "QtPrinters.h"
#include "platform/VpnErrors.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The mask drops the file-type bits, so a regular file with mode 0100600 compares as 0600. If stat
// fails, the zeroed struct gives 0, which matches neither mode expected below.
mode_t modeOf(const QString &path)
{
    struct stat info { };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The inode number tells a replaced file from a rewritten one: writing into the existing file
// keeps it, while renaming a new file over the path changes it.
ino_t inodeOf(const QString &path)
{
    struct stat info { };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}

// The document goes in verbatim as a string under xrayConfigJSON, so its JSON is nested inside the
// store's JSON as escaped text, not as an object.
TunnelProviderProtocol ownProtocol(const QString &document)
{
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = QStringLiteral("com.brivane.quillon.VPNService");
    protocol.serverAddress = QStringLiteral("Singapore");
    protocol.providerConfiguration = { { QStringLiteral("xrayConfigJSON"), document },
        { QStringLiteral("serverAddress"), QStringLiteral("203.0.113.7") } };
    return protocol;
}

} // namespace

class FileVpnPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    // Nothing reaches the file until the profile is passed to save(). The other fields are fixed,
    // so two profiles made here can be told apart only by the identifier.
    std::shared_ptr<VpnProfile> newProfile(const QString &document = QStringLiteral("{}"))
    {
        std::shared_ptr<VpnProfile> profile = preferences.createProfile();
        profile->localizedDescription = QStringLiteral("Brivane");
        profile->isEnabled = true;
        profile->protocolConfiguration = ownProtocol(document);
        return profile;
    }

    // The task's result is itself an optional error, so value_or flattens two layers into one.
    // Callers read an empty return as no error and a filled one as the reported error.
    std::optional<PlatformError> save(const std::shared_ptr<VpnProfile> &profile)
    {
        return test::runTask(preferences.save(profile)).value_or(std::nullopt);
    }

    // A failed load records a test failure and yields an empty list, so callers assert the size
    // before they index into it.
    VpnProfileList loadAll()
    {
        auto result = test::runTask(preferences.loadAll());
        EXPECT_TRUE(result && result->ok());
        return result && result->ok() ? result->value() : VpnProfileList();
    }

    // Parses the file without going through the store, which keeps raw entries, including ones
    // that loadAll() leaves out, at their positions in the array.
    QJsonArray storedEntries()
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object().value("profiles").toArray();
    }

    // The directory has to be made first because a fresh root holds no config folder. WriteOnly
    // truncates, so a later call replaces the earlier content, and the file is flushed and closed
    // on return.
    void writeFile(const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray fileBytes()
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir root;
    // Members are initialised in declaration order: path needs root, and preferences needs path,
    // so these three can't be reordered. The nested folders don't exist at first, which makes the
    // first save create them.
    QString path = root.path() + "/config/com.brivane.quillon/vpn-profiles.json";
    FileVpnPreferences preferences { path, nullptr };
};

TEST_F(FileVpnPreferencesTest, AMissingFileHoldsNoProfiles)
{
    EXPECT_TRUE(loadAll().isEmpty());
    // Loading alone must not create the file.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(FileVpnPreferencesTest, ASavedProfileComesBackWithEverythingItCarries)
{
    auto profile = newProfile(QStringLiteral("{\"outbounds\": []}"));
    ASSERT_FALSE(save(profile));

    // The save writes the identifier into the caller's own object, which is how later saves, loads
    // and removals find the stored entry.
    ASSERT_TRUE(profile->identifier);
    EXPECT_FALSE(QUuid::fromString(*profile->identifier).isNull());
    const VpnProfileList loaded = loadAll();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0]->identifier, profile->identifier);
    EXPECT_EQ(loaded[0]->localizedDescription, QStringLiteral("Brivane"));
    EXPECT_TRUE(loaded[0]->isEnabled);
    EXPECT_EQ(loaded[0]->protocolConfiguration, profile->protocolConfiguration);
}

TEST_F(FileVpnPreferencesTest, TheFileIsPrivateAndReplacedWholeOnEverySave)
{
    auto profile = newProfile();
    ASSERT_FALSE(save(profile));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));

    // A file that someone widened is narrowed again by the next save, which puts a new file in
    // place (no partial rewrite of the old one) and leaves nothing else behind.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    // Changing the mode keeps the inode, so this number still belongs to the old file. The
    // replacement is made while the old file exists, so the two can't share a number.
    const ino_t before = inodeOf(path);
    profile->localizedDescription = QStringLiteral("Renamed");
    ASSERT_FALSE(save(profile));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_NE(inodeOf(path), before);
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
        QStringList({ "vpn-profiles.json" }));
}

TEST_F(FileVpnPreferencesTest, SaveReplacesByIdentifierAndPassesEverythingElseThrough)
{
    // This entry has a protocol kind and a managedBy key that the store doesn't model, so
    // comparing the whole object afterwards shows any loss.
    const QJsonObject foreign = QJsonDocument::fromJson(R"({
        "identifier": "7A0D2C4E-0000-4000-8000-000000000001",
        "localizedDescription": "Work VPN",
        "isEnabled": false,
        "protocol": {"kind": "ikev2", "remote": "vpn.example.net", "options": {"mtu": 1400}},
        "managedBy": "someone else"
    })")
                                    .object();
    QJsonObject mine = QJsonDocument::fromJson(R"({
        "identifier": "7A0D2C4E-0000-4000-8000-000000000002",
        "localizedDescription": "Brivane",
        "isEnabled": true,
        "protocol": {"kind": "tunnel-provider", "providerBundleIdentifier": "x",
                     "providerConfiguration": {"xrayConfigJSON": "{}"}},
        "note": "kept"
    })")
                           .object();
    // The bare 42 isn't an object and can't become a profile: three stored entries load as two,
    // and the profile at loaded[1] sits at index 2 in the file.
    writeFile(
        QJsonDocument(QJsonObject { { "profiles", QJsonArray { foreign, 42, mine } } }).toJson());

    VpnProfileList loaded = loadAll();
    ASSERT_EQ(loaded.size(), 2);
    ASSERT_TRUE(std::holds_alternative<OtherVpnProtocol>(*loaded[0]->protocolConfiguration));
    std::shared_ptr<VpnProfile> profile = loaded[1];
    profile->protocolConfiguration = ownProtocol(QStringLiteral("{\"new\": true}"));
    ASSERT_FALSE(save(profile));

    const QJsonArray entries = storedEntries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].toObject(), foreign);
    EXPECT_EQ(entries[1], QJsonValue(42));
    const QJsonObject saved = entries[2].toObject();
    EXPECT_EQ(saved.value("identifier"), mine.value("identifier"));
    // The unknown note key survives because the save updates the stored entry instead of building
    // it anew from the profile's fields.
    EXPECT_EQ(saved.value("note"), QJsonValue("kept"));
    EXPECT_EQ(saved.value("protocol")
                  .toObject()
                  .value("providerConfiguration")
                  .toObject()
                  .value("xrayConfigJSON"),
        QJsonValue("{\"new\": true}"));

    // A new profile goes after the others.
    auto added = newProfile();
    ASSERT_FALSE(save(added));
    EXPECT_EQ(storedEntries().last().toObject().value("identifier").toString(), *added->identifier);
}

TEST_F(FileVpnPreferencesTest, AnUnreadableFileIsAnErrorAndIsNeverOverwritten)
{
    // Three kinds of damage: JSON cut off midway, valid JSON whose top level is an array, and a
    // profiles value that is an object instead of an array.
    for (const QByteArray &damaged : { QByteArray("{\"profiles\": [ {\"identif"),
             QByteArray("[1, 2]"), QByteArray("{\"profiles\": {\"a\": 1}}") }) {
        writeFile(damaged);

        auto loaded = test::runTask(preferences.loadAll());
        ASSERT_TRUE(loaded);
        ASSERT_FALSE(loaded->ok()) << damaged.constData();
        EXPECT_EQ(loaded->error().domain, "NEVPNErrorDomain");
        EXPECT_EQ(loaded->error().code, 5);
        EXPECT_FALSE(loaded->error().localizedDescription.isEmpty());

        const std::optional<PlatformError> saveError = save(newProfile());
        ASSERT_TRUE(saveError);
        EXPECT_EQ(saveError->code, 5);
        // Saving over content that can't be read would destroy it, so the save has to fail with
        // the bytes untouched.
        EXPECT_EQ(fileBytes(), damaged);
    }
}

TEST_F(FileVpnPreferencesTest, LoadRefreshesTheObjectAndRemoveDeletesTheEntry)
{
    auto profile = newProfile();
    ASSERT_FALSE(save(profile));
    auto other = newProfile();
    ASSERT_FALSE(save(other));

    profile->isEnabled = false;
    profile->localizedDescription.reset();
    // Loading overwrites the unsaved edits above with the stored values, in the same object the
    // caller holds.
    ASSERT_FALSE(test::runTask(preferences.load(profile)).value_or(std::nullopt));
    EXPECT_TRUE(profile->isEnabled);
    EXPECT_EQ(profile->localizedDescription, QStringLiteral("Brivane"));

    ASSERT_FALSE(test::runTask(preferences.remove(profile)).value_or(std::nullopt));
    const VpnProfileList remaining = loadAll();
    ASSERT_EQ(remaining.size(), 1);
    EXPECT_EQ(remaining[0]->identifier, other->identifier);

    // The removed one is gone for every operation that needs it stored.
    const auto reload = test::runTask(preferences.load(profile)).value_or(std::nullopt);
    ASSERT_TRUE(reload);
    EXPECT_EQ(reload->domain, "NEVPNErrorDomain");
    // An entry that isn't stored gives code 1, distinct from code 5 for a file that can't be read.
    EXPECT_EQ(reload->code, 1);
    EXPECT_TRUE(test::runTask(preferences.remove(profile)).value_or(std::nullopt));
}

TEST_F(FileVpnPreferencesTest, CompletionsComeOnALaterTurn)
{
    bool finished = false;
    // The callback is attached before control returns to the event loop. Had the load completed
    // inside the call, finished would already be true at the next check; spinUntil then lets the
    // later turn run while the captured local is still alive.
    preferences.loadAll().then([&](auto) { finished = true; });
    EXPECT_FALSE(finished);
    EXPECT_TRUE(test::spinUntil([&] { return finished; }));
}
