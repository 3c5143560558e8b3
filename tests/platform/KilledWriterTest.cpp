// Every file the program writes, written by a process that is killed (SIGKILL) at random points
// of its writes, many times: afterwards the file holds the old content or the new, never a mix,
// and the next writer carries on.

#include "StoreTestSupport.h"

#include "platform/linux/FileSecureItemStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// The same form the helper's write loops use.
QByteArray markedValue(qint64 sequence, qsizetype size)
{
    QByteArray value = "seq:" + QByteArray::number(sequence) + ';';
    value.append(QByteArray(size, char('a' + sequence % 26)));
    return value;
}

// What a reader finds: the sequence of the value the file holds, or why it holds none.
struct Found {
    std::optional<qint64> sequence;
    std::string problem;
};

Found sequenceOf(const QByteArray &value, qsizetype size)
{
    if (!value.startsWith("seq:")) {
        return { std::nullopt, "not a marked value: " + value.left(40).toStdString() };
    }
    const qint64 sequence = value.mid(4, value.indexOf(';') - 4).toLongLong();
    if (value != markedValue(sequence, size)) {
        return { std::nullopt, "a value mixed from two writes: " + value.left(40).toStdString() };
    }
    return { sequence, {} };
}

std::optional<QJsonObject> jsonObject(const QByteArray &bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct WriterCase {
    const char *kind; // the helper's name for the file
    qsizetype size; // of each marked value
    Found (*read)(const QString &path, qsizetype size);
};

Found readProfiles(const QString &path, qsizetype size)
{
    const auto object = jsonObject(contentOf(path));
    if (!object) {
        return { std::nullopt, "the profile file is not a JSON object" };
    }
    const QJsonArray profiles = object->value("profiles").toArray();
    if (profiles.size() != 1) {
        return { std::nullopt, "the profile file holds " + std::to_string(profiles.size()) };
    }
    return sequenceOf(profiles.first()
                          .toObject()
                          .value("protocol")
                          .toObject()
                          .value("providerConfiguration")
                          .toObject()
                          .value("xrayConfigJSON")
                          .toString()
                          .toLatin1(),
        size);
}

Found readSecureItems(const QString &path, qsizetype size)
{
    const SecureItemCopyResult found
        = FileSecureItemStore(path).copyMatching("com.brivane.quillon", "activation");
    if (found.status != SecureItemStatuses::success || !found.data) {
        return { std::nullopt, "the item cannot be read: status " + std::to_string(found.status) };
    }
    return sequenceOf(*found.data, size);
}

// Active values and fetched ones waiting for activation: the active ones are the content, and
// the fetched ones are the same or the next.
Found readRemoteConfig(const QString &path, qsizetype size)
{
    const auto object = jsonObject(contentOf(path));
    if (!object) {
        return { std::nullopt, "the state file is not a JSON object" };
    }
    const auto marker = [&](const char *key) {
        return sequenceOf(
            object->value(key).toObject().value("marker").toString().toLatin1(), size);
    };
    const Found active = marker("active");
    const Found fetched = marker("fetched");
    if (!active.sequence || !fetched.sequence) {
        return active.sequence ? fetched : active;
    }
    if (*fetched.sequence != *active.sequence && *fetched.sequence != *active.sequence + 1) {
        return { std::nullopt, "fetched values of neither this nor the next activation" };
    }
    return active;
}

// One record a line, in order without gaps; the last record is the content. A write cut off by
// the kill leaves a torn line: at the end it has no line break yet, and once the next writer has
// put its record on a line of its own it stands between two records. Either way it is no record
// and is skipped, as every reader does; a record after it repeats the sequence the torn one had.
Found readJsonLines(const QString &path, qsizetype size, const char *container, const char *key)
{
    QByteArrayList lines = contentOf(path).split('\n');
    lines.removeLast(); // empty, or a torn line
    std::optional<qint64> last;
    for (const QByteArray &line : std::as_const(lines)) {
        const auto object = jsonObject(line);
        if (!object) {
            // Only the beginning of a record can be torn off: a mix of two writes is no prefix.
            if (!line.startsWith(R"({"name":"marked")")
                && !line.startsWith(R"x({"appVersion":"0 (helper)")x")) {
                return { std::nullopt, "a line that is no record: " + line.left(60).toStdString() };
            }
            continue;
        }
        const QJsonObject holder = container ? object->value(container).toObject() : *object;
        const Found found = sequenceOf(holder.value(key).toString().toLatin1(), size);
        if (!found.sequence) {
            return found;
        }
        // The same sequence twice: the kill fell between a record and its line break, the reader
        // skipped it as torn, and the next writer wrote that value again.
        if (last && *found.sequence != *last + 1 && *found.sequence != *last) {
            return { std::nullopt, "records out of order" };
        }
        last = found.sequence;
    }
    if (!last) {
        return { std::nullopt, "no record" };
    }
    return { last, {} };
}

Found readAnalytics(const QString &path, qsizetype size)
{
    return readJsonLines(path, size, "params", "marker");
}

Found readReports(const QString &path, qsizetype size)
{
    return readJsonLines(path, size, nullptr, "description");
}

class KilledWriter : public storetest::IsolatedUserDirs,
                     public ::testing::WithParamInterface<WriterCase> {
protected:
    QString path() const { return homePath() + QStringLiteral("/data/written"); }

    // Starts a writer at `first` and kills it once it has confirmed `completed` writes plus a
    // random moment; returns the last write it confirmed (nothing when it confirmed none).
    std::optional<qint64> writeAndKill(qint64 first, int completed, int extraMicroseconds)
    {
        QProcess writer;
        writer.start(QStringLiteral(QUILLON_STORE_HELPER),
            { QStringLiteral("write-loop-file"), QString::fromLatin1(GetParam().kind), path(),
                QString::number(GetParam().size), QString::number(first) });
        EXPECT_TRUE(writer.waitForStarted(5000));
        QByteArray seen;
        while (seen.count("wrote") < completed && writer.waitForReadyRead(5000)) {
            seen += writer.readAllStandardOutput();
        }
        QThread::usleep(ulong(extraMicroseconds));
        writer.kill();
        EXPECT_TRUE(writer.waitForFinished(5000));
        seen += writer.readAllStandardOutput();
        EXPECT_TRUE(writer.exitStatus() == QProcess::CrashExit || writer.exitCode() == 0)
            << writer.readAllStandardError().constData();
        std::optional<qint64> confirmed;
        for (const QByteArray &line : seen.split('\n')) {
            if (line.startsWith("wrote ")) {
                confirmed = line.mid(6).toLongLong();
            }
        }
        return confirmed;
    }
};

TEST_P(KilledWriter, LeavesTheOldContentOrTheNewNeverAMix)
{
    QDir().mkpath(homePath() + QStringLiteral("/data"));
    const std::optional<qint64> initial = writeAndKill(0, 1, 0);
    ASSERT_TRUE(initial);
    Found found = GetParam().read(path(), GetParam().size);
    ASSERT_TRUE(found.sequence) << found.problem;
    qint64 stored = *found.sequence;

    // Random kill points, reproducible from the seed printed on failure.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    int kills = 0;
    QElapsedTimer budget;
    budget.start();
    while (kills < 12 && budget.elapsed() < 8000) {
        const int completed = 1 + random.bounded(3);
        const int extra = random.bounded(20000); // within the next write or two
        const qint64 confirmed = writeAndKill(stored + 1, completed, extra).value_or(stored);
        ++kills;
        found = GetParam().read(path(), GetParam().size);
        ASSERT_TRUE(found.sequence)
            << "seed " << seed << ", kill " << kills << ": " << found.problem;
        ASSERT_TRUE(*found.sequence == confirmed || *found.sequence == confirmed + 1)
            << "seed " << seed << ", kill " << kills << ": the file holds value " << *found.sequence
            << ", neither the old " << confirmed << " nor the next";
        stored = *found.sequence;
    }
    EXPECT_GE(kills, 5);
    EXPECT_GT(stored, *initial);
}

INSTANTIATE_TEST_SUITE_P(Files, KilledWriter,
    ::testing::Values(WriterCase { "profiles", 48 * 1024, readProfiles },
        WriterCase { "secure-items", 48 * 1024, readSecureItems },
        WriterCase { "remote-config", 48 * 1024, readRemoteConfig },
        WriterCase { "analytics", 1024, readAnalytics },
        WriterCase { "reports", 1024, readReports }),
    [](const auto &info) {
        std::string name = info.param.kind;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

} // namespace
