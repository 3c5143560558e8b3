/*
 * Checks that analytics events and error reports reach disk as one JSON object per line, and that
 * the lines survive torn writes, a full disk, rotation and a competing writer. The fixture points
 * XDG_DATA_HOME at a fresh temporary folder and starts a fake clock; a test then writes through a
 * logger, a reporter or the line file itself, reads the file back and parses its lines. Paths come
 * from the environment, so they must be asked for after SetUp. The environment, the file-size
 * limit and the signal handler belong to the whole process, so they are put back for the tests
 * that follow.
 */
#include "platform/linux/FileAnalyticsLogger.h"
#include "platform/linux/FileCrashReporter.h"
#include "platform/linux/JsonLinesFile.h"
#include "platform/linux/UserPaths.h"

#include "fakes/FakeClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Each test gets its own XDG data folder, as a second profile of the program would.
class JsonLinesTelemetry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        previous = qgetenv("XDG_DATA_HOME");
        // An unset variable and an empty one both read as an empty array, so whether it was set is
        // kept apart for TearDown.
        hadPrevious = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        // Moves the clock off the whole second, so that expected times such as 08:00:01.500Z also
        // prove that milliseconds are written.
        clock.advance(1500ms);
    }
    void TearDown() override
    {
        if (hadPrevious) {
            qputenv("XDG_DATA_HOME", previous);
        } else {
            qunsetenv("XDG_DATA_HOME");
        }
    }

    QString dataFile(const QString &name) const { return UserPaths::dataDir() + "/" + name; }

    // Returns the raw lines without their line breaks. A file that cannot be opened gives an empty
    // list, which the callers' size checks then report.
    static QList<QByteArray> lines(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QByteArray content = file.readAll();
        EXPECT_TRUE(content.endsWith('\n')) << "every record ends its line";
        QList<QByteArray> result = content.split('\n');
        // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last break, which is
        // dropped here. If the last line were unfinished, the dropped piece would be its text,
        // hence the check above.
        result.removeLast();
        return result;
    }

    // Parses one line and reports broken JSON as a test failure. The checks do not stop the test,
    // because gtest's fatal ASSERT macros cannot be used in a function that returns a value.
    static QJsonObject object(const QByteArray &line)
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        EXPECT_TRUE(document.isObject()) << line.constData();
        return document.object();
    }

    static mode_t permissions(const QString &path)
    {
        struct stat info { };
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        // The mask removes the file type but keeps the set-id and sticky bits, so comparing with
        // 0600 also proves that those are clear.
        return info.st_mode & 07777;
    }

    QTemporaryDir home;
    QByteArray previous;
    bool hadPrevious = false;
    FakeClock clock; // wall clock 2027-01-15T08:00:00Z at its origin
};

TEST_F(JsonLinesTelemetry, AnalyticsEventsAreAppendedOneObjectALineInPrivateFiles)
{
    const QString path = dataFile("analytics.jsonl");
    FileAnalyticsLogger logger(path, clock);
    logger.logEvent(QStringLiteral("performance_trace"),
        { { QStringLiteral("trace_name"), QStringLiteral("vpn_startup") },
            { QStringLiteral("duration_ms"), qint64(1500) },
            { QStringLiteral("note"), QStringLiteral("two\nlines \"quoted\"") } });
    clock.advance(250ms);
    logger.logEvent(QStringLiteral("second"), {});

    const QList<QByteArray> written = lines(path);
    // The note above holds a line break. Two lines here show that it was escaped and did not split
    // the record, and the indexing below relies on this count.
    ASSERT_EQ(written.size(), 2);
    const QJsonObject first = object(written[0]);
    // QJsonObject lists its keys sorted, so this checks which fields exist, not their order in the
    // file.
    EXPECT_EQ(first.keys(), (QStringList { "name", "params", "time" }));
    EXPECT_EQ(first.value("time").toString(), QStringLiteral("2027-01-15T08:00:01.500Z"));
    EXPECT_EQ(first.value("name").toString(), QStringLiteral("performance_trace"));
    EXPECT_EQ(first.value("params").toObject(),
        (QJsonObject { { "trace_name", "vpn_startup" }, { "duration_ms", 1500 },
            { "note", "two\nlines \"quoted\"" } }));
    // Looks at the raw text, since a parsed value no longer shows how the number was spelled.
    EXPECT_TRUE(written[0].contains("\"duration_ms\":1500")) << "metrics stay integers";

    const QJsonObject second = object(written[1]);
    // The start of 1500 ms plus the 250 ms advanced between the two events.
    EXPECT_EQ(second.value("time").toString(), QStringLiteral("2027-01-15T08:00:01.750Z"));
    // An event without parameters still carries the field, as an empty object.
    EXPECT_EQ(second.value("params").toObject(), QJsonObject());

    EXPECT_EQ(permissions(path), 0600U);
    EXPECT_EQ(permissions(QFileInfo(path).absolutePath()), 0700U);
    EXPECT_EQ(path, home.path() + "/com.brivane.quillon/analytics.jsonl");
}

TEST_F(JsonLinesTelemetry, TimesAreWrittenInUtcWhateverZoneTheClockAnswersIn)
{
    // 16:00 at eight hours ahead of UTC is 08:00 UTC, the time expected in both files below.
    FakeClock eastern(QDateTime(QDate(2027, 1, 15), QTime(16, 0), Qt::OffsetFromUTC, 8 * 3600));
    const QString path = dataFile("analytics.jsonl");
    FileAnalyticsLogger(path, eastern).logEvent(QStringLiteral("e"), {});
    FileCrashReporter(dataFile("crash-reports.jsonl"), "1", eastern).recordError({});

    for (const QString &file : { path, dataFile("crash-reports.jsonl") }) {
        const QList<QByteArray> written = lines(file);
        ASSERT_EQ(written.size(), 1);
        EXPECT_EQ(object(written[0]).value("time").toString(),
            QStringLiteral("2027-01-15T08:00:00.000Z"));
    }
}

TEST_F(JsonLinesTelemetry, EarlierLinesAreKeptAcrossRuns)
{
    const QString path = dataFile("analytics.jsonl");
    // Two separate loggers on one path stand for two runs; the second has to append to the file it
    // finds, not truncate it.
    FileAnalyticsLogger(path, clock).logEvent(QStringLiteral("first_run"), {});
    FileAnalyticsLogger(path, clock).logEvent(QStringLiteral("second_run"), {});

    const QList<QByteArray> written = lines(path);
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(object(written[0]).value("name").toString(), QStringLiteral("first_run"));
    EXPECT_EQ(object(written[1]).value("name").toString(), QStringLiteral("second_run"));
}

TEST_F(JsonLinesTelemetry, NothingIsWrittenWhileCollectionIsOff)
{
    const QString path = dataFile("analytics.jsonl");
    FileAnalyticsLogger logger(path, clock);
    logger.setCollectionEnabled(false);
    logger.logEvent(QStringLiteral("dropped"), {});
    logger.setCollectionEnabled(true);
    logger.logEvent(QStringLiteral("kept"), {});

    const QList<QByteArray> written = lines(path);
    // A single line shows that the event logged while collection was off was discarded, not held
    // back until it was turned on again.
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(object(written[0]).value("name").toString(), QStringLiteral("kept"));
}

TEST_F(JsonLinesTelemetry, NonFatalReportsCarryTheErrorAndTheAppVersion)
{
    const QString path = dataFile("crash-reports.jsonl");
    FileCrashReporter reporter(path, QStringLiteral("1.0.0 (7)"), clock);
    reporter.recordError(
        PlatformError(QStringLiteral("QuillonIos.Startup"), 1, QStringLiteral("startup failed"),
            { { QStringLiteral("NSLocalizedDescriptionKey"), QStringLiteral("load") },
                { QStringLiteral("message"), QStringLiteral("no session") } }));

    const QList<QByteArray> written = lines(path);
    ASSERT_EQ(written.size(), 1);
    // The whole object is compared, so a field too many fails as well as one missing or changed.
    EXPECT_EQ(object(written[0]),
        (QJsonObject { { "time", "2027-01-15T08:00:01.500Z" }, { "domain", "QuillonIos.Startup" },
            { "code", 1 }, { "description", "startup failed" },
            { "userInfo",
                QJsonObject {
                    { "NSLocalizedDescriptionKey", "load" }, { "message", "no session" } } },
            { "appVersion", "1.0.0 (7)" } }));
    EXPECT_EQ(permissions(path), 0600U);
}

// Telemetry never fails toward its caller: a folder that cannot be made and a device that
// refuses every write are both swallowed.
TEST_F(JsonLinesTelemetry, AFailedWriteIsSwallowed)
{
    // An ordinary file where a folder is needed makes creating the folder fail whatever rights the
    // test runs with, even as root.
    QFile blocker(home.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unreachable = home.filePath("not-a-folder/analytics.jsonl");

    const QString full = home.filePath("full/analytics.jsonl");
    ASSERT_TRUE(QDir().mkpath(home.filePath("full")));
    // Linux's /dev/full can be opened but answers writes with "no space left". Where it does not
    // exist, the second path is simply a file not yet made, and the checks below still apply.
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
    }

    for (const QString &path : { unreachable, full }) {
        FileAnalyticsLogger logger(path, clock);
        FileCrashReporter reporter(path, QStringLiteral("1.0.0 (1)"), clock);
        EXPECT_NO_THROW(logger.logEvent(QStringLiteral("lost"), { { "k", "v" } }));
        EXPECT_NO_THROW(reporter.recordError(PlatformError(QStringLiteral("d"), 1, "lost")));
    }
    EXPECT_FALSE(QFileInfo::exists(unreachable));
}

// A crash in the middle of an earlier write can leave a torn last line. The next record starts
// on a line of its own, so only the torn line is lost, and it stays as it was for a look.
TEST_F(JsonLinesTelemetry, TheRecordAfterATornLineStartsOnALineOfItsOwn)
{
    const QString path = dataFile("analytics.jsonl");
    FileAnalyticsLogger logger(path, clock);
    logger.logEvent(QStringLiteral("first"), {});
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        // Written past the logger and without a line break, so the file ends in the middle of an
        // object.
        file.write(R"({"time": "2027-01-15T08:00:01.500Z", "name": "torn", "par)");
    }
    logger.logEvent(QStringLiteral("after"), {});
    FileCrashReporter(path, QStringLiteral("1.0.0 (1)"), clock).recordError({});

    const QList<QByteArray> written = lines(path);
    // The first event, the torn text, the next event and the error report. The report follows an
    // intact line, so a break added before it without need would show up as a fifth, empty line.
    ASSERT_EQ(written.size(), 4);
    EXPECT_EQ(object(written[0]).value("name").toString(), "first");
    EXPECT_EQ(written[1], R"({"time": "2027-01-15T08:00:01.500Z", "name": "torn", "par)");
    EXPECT_EQ(object(written[2]).value("name").toString(), "after");
    EXPECT_TRUE(object(written[3]).contains("domain"));
}

// A write that stops short leaves nothing of the record behind: here a file-size limit lets only
// half of the line through, as a full disk would.
TEST_F(JsonLinesTelemetry, ARecordIsWrittenWholeOrNotAtAll)
{
    const QString path = dataFile("analytics.jsonl");
    FileAnalyticsLogger logger(path, clock);
    logger.logEvent(QStringLiteral("kept"), {});
    const qint64 before = QFileInfo(path).size();

    struct rlimit saved { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit; ignored, it leaves
    // the write to fail with an error.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Leaves room for 20 more bytes, while the padding alone takes 200, so the record cannot fit.
    // Just the soft limit is lowered, because a process without privileges could not raise the
    // hard one again.
    limited.rlim_cur = rlim_t(before + 20);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    logger.logEvent(QStringLiteral("cut short"), { { "padding", QString(200, 'x') } });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    // Any part of the record that got through has been removed again, so the file is back to its
    // earlier length.
    EXPECT_EQ(QFileInfo(path).size(), before);
    // With the limit lifted, the same logger goes on writing, and the count of two shows that no
    // remnant or empty line was left between the records.
    logger.logEvent(QStringLiteral("next"), {});
    const QList<QByteArray> written = lines(path);
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(object(written[0]).value("name").toString(), "kept");
    EXPECT_EQ(object(written[1]).value("name").toString(), "next");
}

// The file keeps the last records, not all of them: past its size it moves to "<name>.1", in
// place of the one before, and the next record starts a new file. Every record is whole in one
// of the two files.
TEST_F(JsonLinesTelemetry, AFullFileMovesAsideAndTheNextRecordStartsANewOne)
{
    const QString path = dataFile("analytics.jsonl");
    const QString older = path + ".1";
    const auto record = [](int n) {
        return QJsonObject { { "name", QStringLiteral("event %1").arg(n) },
            { "padding", QString(80, 'x') } };
    };
    const auto names = [&](const QString &file) {
        QStringList found;
        // Each line goes through object(), so a record cut in two by the move would fail to parse
        // here.
        for (const QByteArray &line : lines(file)) {
            found << object(line).value("name").toString();
        }
        return found;
    };
    const JsonLinesFile file(path, 500); // five records of about 110 bytes
    for (int n = 1; n <= 5; ++n) {
        file.append(record(n));
    }
    // Four records take about 440 bytes, which is below 500, so the fifth is still added and
    // brings the file to about 550. The size that counts is the one found before a write, without
    // the new record.
    EXPECT_FALSE(QFileInfo::exists(older));
    file.append(record(6));
    EXPECT_EQ(names(older), QStringList({ "event 1", "event 2", "event 3", "event 4", "event 5" }));
    EXPECT_EQ(names(path), QStringList({ "event 6" }));
    EXPECT_EQ(permissions(path), 0600);
    // Event 6 is already in the new file, so events 7 to 10 fill it up and event 11 causes the
    // second move. That replaces the older file, and events 1 to 5 are gone.
    for (int n = 7; n <= 11; ++n) {
        file.append(record(n));
    }
    EXPECT_EQ(
        names(older), QStringList({ "event 6", "event 7", "event 8", "event 9", "event 10" }));
    EXPECT_EQ(names(path), QStringList({ "event 11" }));
}

// A writer that waited for its turn on a file that another writer moved aside meanwhile writes
// its record into the new file, not into the one moved aside.
TEST_F(JsonLinesTelemetry, AWriterThatWaitedOnAFileMovedAsideWritesToTheNewOne)
{
    const QString path = dataFile("analytics.jsonl");
    const JsonLinesFile file(path);
    file.append({ { "name", "first" } });
    const QByteArray name = QFile::encodeName(path);
    // An flock lock belongs to the open file description, so this separate open blocks the writer
    // even though both are in the same process.
    const int held = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct stat info { };
    ASSERT_EQ(::fstat(held, &info), 0);

    std::thread writer([&] { file.append({ { "name", "waited" } }); });
    // The kernel lists the writer's wait for this file's lock as a blocked lock of its inode.
    const QByteArray waiting = ":" + QByteArray::number(qulonglong(info.st_ino)) + " ";
    const auto blocked = [&] {
        QFile locks(QStringLiteral("/proc/locks"));
        if (!locks.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QList<QByteArray> entries = locks.readAll().split('\n');
        return std::any_of(entries.begin(), entries.end(), [&](const QByteArray &entry) {
            // The arrow marks a waiting lock, not a held one. The colon and the space around the
            // inode number make it match as a whole, so inode 123 is not found in ":1234 ".
            return entry.contains("-> FLOCK") && entry.contains(waiting);
        });
    };
    // The rename must come after the writer has begun to wait; otherwise the writer could open the
    // path afresh and the test would prove nothing. Polling ends as soon as the wait is seen, or
    // after 2000 tries.
    for (int i = 0; i < 2000 && !blocked(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(blocked());
    // Renaming changes neither the inode nor its lock, so the writer is still waiting on the file
    // now called ".1". Closing the descriptor then releases the lock, and the writer has to notice
    // that the path no longer leads to the file it locked.
    ASSERT_EQ(::rename(name.constData(), (name + ".1").constData()), 0);
    ::close(held);
    // The files may be read only once the writer is done.
    writer.join();

    ASSERT_EQ(lines(path).size(), 1);
    EXPECT_EQ(object(lines(path)[0]).value("name").toString(), "waited");
    // The file moved aside still holds its one record, so the late writer added nothing to it.
    ASSERT_EQ(lines(path + ".1").size(), 1);
    EXPECT_EQ(object(lines(path + ".1")[0]).value("name").toString(), "first");
}

} // namespace
