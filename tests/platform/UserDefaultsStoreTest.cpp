/*
 * Checks the settings store that keeps data and text values in an INI file, and the session cache
 * built on it. Values are written through one instance and read back through another or through a
 * helper process, which shows what is really on disk. Other tests plant damaged files, compare
 * inode numbers to see whether a write took place, and kill a writing process to see that the file
 * holds a complete value. Each test has config and data folders of its own, so it starts without a
 * file.
 */
#include "StoreTestSupport.h"

#include "model/SessionCoding.h"
#include "platform/linux/FileSecureItemStore.h"
#include "platform/linux/SettingsUserDefaults.h"
#include "startup/SessionStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using storetest::runHelper;

class UserDefaultsStore : public storetest::IsolatedUserDirs {
protected:
    static QString iniPath() { return SettingsUserDefaults::standardFilePath(); }

    // What a fresh process reads under each key: "data <base64>", "text <base64>" or "none".
    static QByteArrayList readInFreshProcess(const QStringList &keys)
    {
        // The helper gets the keys in order and prints one line for each. Values come in base64,
        // so a line break inside a value cannot upset the count.
        const storetest::HelperRun run = runHelper(QStringList { QStringLiteral("dump") } + keys);
        EXPECT_TRUE(run.finished && run.exitCode == 0) << run.errors.constData();
        QByteArrayList values;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QByteArray prefix = keys[i].toUtf8() + ' ';
            const QByteArray line = run.lines.value(i);
            // A line that does not start with its key is returned with a note in front, so that
            // the caller's comparison fails and shows it. value(i) gives an empty line when the
            // output is too short, which ends up the same way.
            values.append(
                line.startsWith(prefix) ? line.mid(prefix.size()) : "unexpected output: " + line);
        }
        return values;
    }
    static QByteArray readInFreshProcess(const QString &key)
    {
        return readInFreshProcess(QStringList { key }).first();
    }
};

TEST_F(UserDefaultsStore, LivesInTheApplicationsConfigFolder)
{
    SettingsUserDefaults defaults;
    defaults.setString(QStringLiteral("selected-server-id"), QStringLiteral("sg-1"));
    // canonicalFilePath resolves links but gives an empty string for a file that does not exist,
    // so a value is written first.
    EXPECT_EQ(QFileInfo(defaults.filePath()).canonicalFilePath(),
        QFileInfo(homePath() + QStringLiteral("/config/com.brivane.quillon/defaults.ini"))
            .canonicalFilePath());
}

// ----- kinds ---------------------------------------------------------------------------------

struct KindCase {
    const char *name;
    // Chooses between setData and setString, and so also which of the two getters must find
    // nothing.
    bool isData;
    QByteArray bytes; // the data, or the text as UTF-8
};

class ValueKind : public UserDefaultsStore, public ::testing::WithParamInterface<KindCase> { };

TEST_P(ValueKind, SurvivesANewInstanceAndARestart)
{
    const KindCase &c = GetParam();
    const QString key = QStringLiteral("value");
    {
        // The writer is gone before the reader is made, so nothing can be handed over except
        // through the file.
        SettingsUserDefaults writer;
        if (c.isData) {
            writer.setData(key, c.bytes);
        } else {
            writer.setString(key, QString::fromUtf8(c.bytes));
        }
    }

    SettingsUserDefaults reader;
    if (c.isData) {
        EXPECT_EQ(reader.dataForKey(key), c.bytes);
        // The kind is stored with the value: reading data as text gives nothing, not a converted
        // value.
        EXPECT_FALSE(reader.stringForKey(key).has_value());
    } else {
        EXPECT_EQ(reader.stringForKey(key), QString::fromUtf8(c.bytes));
        EXPECT_FALSE(reader.dataForKey(key).has_value());
    }
    // For the text sg-1 the helper must print "text c2ctMQ==", and for the same bytes stored as
    // data "data c2ctMQ==".
    EXPECT_EQ(readInFreshProcess(key), (c.isData ? "data " : "text ") + c.bytes.toBase64());
}

// Many of these values mean something in a QSettings INI file: @ByteArray( starts a byte array, a
// comma makes a list, outer spaces are trimmed, and semicolons, quotes and backslashes are syntax.
// Each must come back as the plain value it was. The empty ones must be found as present and
// empty.
INSTANTIATE_TEST_SUITE_P(Values, ValueKind,
    ::testing::Values(KindCase { "EmptyData", true, QByteArray() },
        KindCase { "BinaryData", true, QByteArray("\0\x01\xff\xfe\n\r=;#\"", 11) },
        KindCase { "DataThatLooksLikeText", true, "sg-1" },
        KindCase { "DataThatLooksLikeAnEscape", true, "@ByteArray(x)" },
        KindCase { "JsonData", true, R"([{"id":"a","name":"Tōkyō, \"1\""}])" },
        KindCase { "EmptyText", false, "" }, KindCase { "PlainText", false, "sg-1" },
        KindCase { "TextWithComma", false, "a,b" },
        KindCase { "TextWithAtSign", false, "@ByteArray(sg-1)" },
        KindCase { "TextWithSpaces", false, "  spaced  " },
        KindCase { "TextWithLineBreakAndSyntax", false, "a\nb=c;#d\"e\\f" },
        KindCase { "UnicodeText", false, "Tōkyō €" },
        KindCase { "TextThatLooksLikeANumber", false, "42" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UserDefaultsStore, StoringReplacesAValueOfTheOtherKindAndRemovalIsHarmless)
{
    SettingsUserDefaults defaults;
    const QString key = QStringLiteral("k");
    // Removing a key before anything was stored must do no harm.
    defaults.removeObjectForKey(key);
    defaults.setString(key, QStringLiteral("text"));
    defaults.setData(key, "data");
    EXPECT_EQ(defaults.dataForKey(key), "data");
    // A key holds one value of one kind, so the text must be gone once data is stored under the
    // same key.
    EXPECT_FALSE(defaults.stringForKey(key));
    defaults.removeObjectForKey(key);
    EXPECT_FALSE(defaults.dataForKey(key));
    EXPECT_EQ(readInFreshProcess(key), "none");
}

TEST_F(UserDefaultsStore, StoringTheStoredValueLeavesTheFileAlone)
{
    SettingsUserDefaults defaults;
    const QString key = QStringLiteral("selected-server-id");
    defaults.setString(key, QStringLiteral("sg-1"));
    defaults.setData(QStringLiteral("servers"), "[]");
    // The inode number tells whether the file was replaced. Unlike the modification time, it does
    // not depend on how finely the clock ticks.
    struct stat before { };
    ASSERT_EQ(::stat(QFile::encodeName(iniPath()).constData(), &before), 0);

    // Two equal values and the removal of an absent key change nothing, so none of these calls may
    // write.
    defaults.setString(key, QStringLiteral("sg-1"));
    defaults.setData(QStringLiteral("servers"), "[]");
    defaults.removeObjectForKey(QStringLiteral("never-stored"));
    struct stat after { };
    ASSERT_EQ(::stat(QFile::encodeName(iniPath()).constData(), &after), 0);
    // Every write puts a new file in place of the old one.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // The same bytes as the other kind, or another value, are written.
    defaults.setData(key, "sg-1");
    EXPECT_EQ(defaults.dataForKey(key), "sg-1");
    EXPECT_EQ(readInFreshProcess(key), "data " + QByteArray("sg-1").toBase64());
    struct stat replaced { };
    ASSERT_EQ(::stat(QFile::encodeName(iniPath()).constData(), &replaced), 0);
    // The bytes are the same but the kind went from text to data. That is a change, so here the
    // file must be replaced.
    EXPECT_NE(replaced.st_ino, after.st_ino);
}

// ----- instances see each other's writes -----------------------------------------------------

TEST_F(UserDefaultsStore, InstancesInThisAndOtherProcessesSeeWritesAtOnce)
{
    const QString key = QStringLiteral("selected-server-id");
    SettingsUserDefaults first;
    SettingsUserDefaults second;

    first.setString(key, QStringLiteral("one"));
    // Both instances exist before the first write, so the second cannot have read the value when
    // it was made.
    EXPECT_EQ(second.stringForKey(key), "one");
    second.removeObjectForKey(key);
    EXPECT_FALSE(first.stringForKey(key));

    first.setString(key, QStringLiteral("one"));
    // one, two and six are equally long, so the file keeps its size from write to write. An
    // instance that watched the size alone would go on returning the old value.
    for (const QString &other : { QStringLiteral("two"), QStringLiteral("six") }) {
        const storetest::HelperRun run = runHelper({ QStringLiteral("set-text"), key, other });
        ASSERT_TRUE(run.finished && run.exitCode == 0) << run.errors.constData();
        EXPECT_EQ(first.stringForKey(key), other);
        EXPECT_EQ(second.stringForKey(key), other);
    }
    // A write here keeps what the other process wrote under another key.
    ASSERT_EQ(
        runHelper({ QStringLiteral("set-text"), QStringLiteral("other"), QStringLiteral("x") })
            .exitCode,
        0);
    // The first instance has not asked for the key named other since the helper wrote it. A write
    // that put back its older view of the file would drop that entry.
    first.setString(key, QStringLiteral("mine"));
    EXPECT_EQ(readInFreshProcess(QStringLiteral("other")), "text " + QByteArray("x").toBase64());
}

// ----- unreadable files ----------------------------------------------------------------------

struct DamagedCase {
    const char *name;
    QByteArray content;
};

QByteArray binaryGarbage()
{
    QByteArray bytes;
    quint32 state = 12345;
    for (int i = 0; i < 4096; ++i) {
        // A linear congruential generator with a fixed start gives the same bytes on each run, so
        // a failure can be repeated. The unsigned 32-bit state wraps around by definition, and its
        // top byte is used because the low bits repeat after short periods.
        state = state * 1103515245u + 12345u;
        bytes.append(char(state >> 24));
    }
    // The inserted text is 14 bytes long and replaces 14 bytes, so the size stays 4096. It puts a
    // line with a key the test reads into the middle of the garbage.
    return bytes.replace(2000, 14, "\nvpn-servers=\x01");
}

class DamagedFile : public UserDefaultsStore, public ::testing::WithParamInterface<DamagedCase> { };

TEST_P(DamagedFile, ReadsAsAbsentAndTheNextWriteReplacesIt)
{
    QDir().mkpath(QFileInfo(iniPath()).absolutePath());
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().content);
    // Closing flushes the content, so the store opened next sees all of it.
    file.close();

    SettingsUserDefaults defaults;
    // Each key is asked for by the kind the program stores it as. A value that can be parsed but
    // has the other kind counts as absent too.
    EXPECT_FALSE(defaults.dataForKey(QStringLiteral("vpn-servers")));
    EXPECT_FALSE(defaults.stringForKey(QStringLiteral("selected-server-id")));

    // The instance that read the damaged file now writes to it, so whatever it made of the content
    // must not get in the way or end up in the new file.
    defaults.setData(QStringLiteral("vpn-servers"), "[]");
    defaults.setString(QStringLiteral("selected-server-id"), QStringLiteral("sg-1"));
    EXPECT_EQ(SettingsUserDefaults().dataForKey(QStringLiteral("vpn-servers")), "[]");
    EXPECT_EQ(
        readInFreshProcess(QStringLiteral("vpn-servers")), "data " + QByteArray("[]").toBase64());
    EXPECT_EQ(readInFreshProcess(QStringLiteral("selected-server-id")),
        "text " + QByteArray("sg-1").toBase64());
}

// The cases run from no content through cut or random bytes to files that parse but hold the wrong
// kind. In the list case QSettings splits "a, b" into two strings, so there is no single text to
// return. The doubled backslashes put escape sequences into the file and not the bytes they stand
// for.
INSTANTIATE_TEST_SUITE_P(Files, DamagedFile,
    ::testing::Values(DamagedCase { "Empty", "" },
        DamagedCase {
            "TruncatedMidValue", "[General]\nvpn-servers=@ByteArray([{\"id\":\"sg-1\",\"na" },
        DamagedCase { "TruncatedMidKey", "[General]\nselected-ser" },
        DamagedCase { "BinaryGarbage", binaryGarbage() },
        DamagedCase {
            "WrongKinds", "[General]\nvpn-servers=[]\nselected-server-id=@ByteArray(sg-1)\n" },
        DamagedCase { "ListWhereTextBelongs", "[General]\nselected-server-id=a, b\n" },
        DamagedCase { "CorruptVariant",
            QByteArray("[General]\nvpn-servers=@Variant(\\0\\0\\0\\x7f\\xff\\xff)\n"
                       "selected-server-id=@Variant(\\0\\0\\0\\x7f\\0)\n") },
        DamagedCase { "JsonDocument", R"({"vpn-servers": [], "selected-server-id": "sg-1"})" }),
    [](const auto &info) { return std::string(info.param.name); });

// ----- atomic writes -------------------------------------------------------------------------

QByteArray markedValue(qint64 sequence, qsizetype size)
{
    // The same form the helper's write loop uses.
    QByteArray value = "seq:" + QByteArray::number(sequence) + ';';
    // The fill letter follows the number, so markedValue(27, 3) is "seq:27;bbb". A file that mixed
    // two neighbouring writes would match neither of them.
    value.append(QByteArray(size, char('a' + sequence % 26)));
    return value;
}

TEST_F(UserDefaultsStore, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewValue)
{
    const QString key = QStringLiteral("vpn-servers");
    constexpr qsizetype size = 256 * 1024;
    {
        SettingsUserDefaults defaults;
        // The writer process never touches this entry. It is there to show that rewriting the file
        // for one key does not lose another.
        defaults.setString(QStringLiteral("selected-server-id"), QStringLiteral("keep-me"));
        defaults.setData(key, markedValue(0, size));
    }

    qint64 stored = 0; // the value the file held after the last kill
    int kills = 0;
    QElapsedTimer budget;
    budget.start();
    // The loop ends after 20 kills or about 10 seconds, whichever comes first, so a slow machine
    // does not hold up the run.
    while (kills < 20 && budget.elapsed() < 10000) {
        QProcess writer;
        // The writer counts on from the value after the one on disk, so each number stands for one
        // write across all rounds.
        writer.start(QStringLiteral(QUILLON_STORE_HELPER),
            { QStringLiteral("write-loop"), key, QString::number(size),
                QString::number(stored + 1) });
        ASSERT_TRUE(writer.waitForStarted(5000));
        // Let one to three writes complete, then kill at a varying point of the next one.
        const int completed = 1 + kills % 3;
        // completed goes 1, 2, 3, 1 and so on with the number of kills. The output is gathered
        // here because one read may bring several reports or part of one.
        QByteArray seen;
        while (seen.count("wrote") < completed && writer.waitForReadyRead(5000)) {
            seen += writer.readAllStandardOutput();
        }
        // The writer is already in its next write (lock, read, write, sync, link, rename);
        // spread the kills over the ~50 ms that one write of this size takes.
        QThread::usleep(ulong(kills * 37 % 60) * 1000);
        // The delay before this is 0, 37, 14, 51 milliseconds and so on. As 37 and 60 share no
        // factor, twenty rounds give twenty different delays. The kill signal cannot be caught, so
        // the writer gets no chance to finish or tidy up.
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(5000));
        // Reports written just before the kill may still be in the pipe, and without them
        // confirmed would be too low.
        seen += writer.readAllStandardOutput();
        ++kills;

        // The last write the writer saw return; the one after it may have landed too.
        qint64 confirmed = stored;
        for (const QByteArray &line : seen.split('\n')) {
            if (line.startsWith("wrote ")) {
                // The number starts after the six characters of "wrote ". Later lines overwrite
                // earlier ones, so the last report counts.
                confirmed = line.mid(6).toLongLong();
            }
        }

        const QByteArrayList found
            = readInFreshProcess({ key, QStringLiteral("selected-server-id") });
        // If the last report was "wrote 7", the file may hold 7, or 8 when the rename was done but
        // the kill came before the report. Anything else is a lost or torn write.
        const bool old = found[0] == "data " + markedValue(confirmed, size).toBase64();
        const bool next = found[0] == "data " + markedValue(confirmed + 1, size).toBase64();
        ASSERT_TRUE(old || next) << "after kill " << kills << " the file held neither value "
                                 << confirmed << " nor " << confirmed + 1 << ": "
                                 << found[0].left(40).constData();
        ASSERT_EQ(found[1], "text " + QByteArray("keep-me").toBase64())
            << "an entry the writer did not touch was lost";
        // The next round builds on what the file really holds. After an unreported write that is
        // one more than the writer confirmed.
        stored = next ? confirmed + 1 : confirmed;
    }
    // If the time runs out first, fewer than five kills would be too few to show anything, so the
    // test fails.
    EXPECT_GE(kills, 5);

    // The lock and temporary files a killed writer leaves behind do not block the next writer.
    SettingsUserDefaults defaults;
    defaults.setData(key, "[]");
    EXPECT_EQ(readInFreshProcess(key), "data " + QByteArray("[]").toBase64());
}

// ----- the session cache across a restart ----------------------------------------------------

TEST_F(UserDefaultsStore, ARestartFindsTheSessionWhereThePreviousRunLeftIt)
{
    // This is not the store's standard path, so the helper is told it as an argument and both
    // processes open the same file.
    const QString secureItemsFile = homePath() + QStringLiteral("/data/secure-items.json");
    const VpnServer a { "a", "A", "a.example.com", 443, "www.example.com", "pk", "ab", "chrome",
        "xtls-rprx-vision", "tcp", "reality", "none" };
    // The second server differs from the first in its id alone, so the list must keep both entries
    // and their order.
    VpnServer b = a;
    b.id = QStringLiteral("b");
    const DeviceActivation activation { QStringLiteral("user-1"), QStringLiteral("a") };
    {
        // The block ends the first run: the session store goes before the two stores it was built
        // on, and the helper then starts from the files alone.
        SettingsUserDefaults defaults;
        FileSecureItemStore secureItems(secureItemsFile);
        SessionStore store(defaults, secureItems);
        store.saveActivation(activation);
        store.saveServers({ a, b });
        store.saveSelectedServerId(QStringLiteral("b"));
    }
    const storetest::HelperRun run = runHelper({ QStringLiteral("session"), secureItemsFile });
    ASSERT_TRUE(run.finished && run.exitCode == 0) << run.errors.constData();
    // The expected lines are encoded in this process from the original values, so the session the
    // helper loads must match them field for field.
    EXPECT_EQ(run.lines,
        QByteArrayList({ "activation " + SessionCoding::encodeActivation(activation),
            "servers " + SessionCoding::encodeServers({ a, b }), "selected b" }));
}

} // namespace
