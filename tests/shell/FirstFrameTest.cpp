/*
 * Checks that work handed over before the first painted frame is held back and then released by
 * it. Each test gives something to FirstFrame, directly or through a wrapper around a gateway,
 * telemetry or window system, and drains the event loop to show that nothing got through. It then
 * calls showWindow() and looks for the effect. The order matters: once the frame has passed, the
 * waiting state cannot be observed again in that test.
 */
#include "shell/FirstFrame.h"
#include "fakes/FakeBackendGateway.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeWindowSystem.h"
#include "platform/linux/FileAnalyticsLogger.h"
#include "platform/linux/FileCrashReporter.h"
#include "shell/AfterFirstFrameGateway.h"
#include "shell/FirstFrameWindowSystem.h"
#include "shell/HeldTelemetry.h"
#include "support/RunTask.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// What waits for the program's first frame: queued work, the backend calls and the telemetry
// files. The fallback is an hour, so only a painted window lets anything through.
namespace {

class FirstFrameTest : public ::testing::Test {
protected:
    // Watching starts before any test shows the window, so the first paint cannot be missed.
    void SetUp() override { firstFrame.watch(std::chrono::hours(1)); }
    void TearDown() override { test::drainEvents(); }

    // Shows a window and runs the loop until it has been painted and the turn after it has run.
    void showWindow()
    {
        window.resize(100, 100);
        window.show();
        // A failed ASSERT leaves only this helper; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(test::spinUntil([this] { return firstFrame.hasPassed(); }));
    }

    // A file that cannot be opened gives an empty list, the same as an empty file. Empty pieces
    // are skipped because the text ends in a newline: "a\nb\n" splits into three pieces, of which
    // two are kept.
    QStringList readLines(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                lines.append(QString::fromUtf8(line));
            }
        }
        return lines;
    }

    FirstFrame firstFrame;
    QWidget window;
};

TEST_F(FirstFrameTest, WorkWaitsForTheFirstPaintAndRunsInOrder)
{
    QStringList ran;
    QObject context;
    firstFrame.whenPassed(&context, [&] { ran << "first"; });
    firstFrame.whenPassed(&context, [&] { ran << "second"; });
    // Gives wrongly posted work the chance to run, so that the empty list below means something.
    test::drainEvents();
    EXPECT_TRUE(ran.isEmpty()) << "work ran before any frame";
    EXPECT_FALSE(firstFrame.hasPassed());

    showWindow();
    // No drain comes before this check, so both pieces must have run by the time spinUntil() sees
    // hasPassed() return true.
    EXPECT_EQ(ran, QStringList({ "first", "second" }));

    // Once passed, work still runs on a later turn, never inline.
    firstFrame.whenPassed(&context, [&] { ran << "later"; });
    // Still two entries straight after the call; the third appears only once the loop has turned.
    EXPECT_EQ(ran.size(), 2);
    test::drainEvents();
    EXPECT_EQ(ran.last(), QStringLiteral("later"));
}

TEST_F(FirstFrameTest, WorkOfAContextGoneMeanwhileIsDropped)
{
    bool ran = false;
    auto context = std::make_unique<QObject>();
    firstFrame.whenPassed(context.get(), [&] { ran = true; });
    // The context dies while its work is still waiting, so the paint that follows must not run a
    // lambda whose owner is gone.
    context.reset();
    showWindow();
    EXPECT_FALSE(ran);
}

TEST_F(FirstFrameTest, BackendCallsWaitAndTheGatewayIsBuiltAfterTheFrame)
{
    FakeBackendGateway backend;
    int built = 0;
    // The factory returns a reference to the test's own backend, which is declared earlier and so
    // outlives the gateway. The counter shows whether the factory was called too early.
    AfterFirstFrameGateway gateway(firstFrame, [&]() -> BackendGateway & {
        ++built;
        return backend;
    });
    bool activated = false;
    // The task is not waited for here, because it cannot finish until the window is shown further
    // down.
    gateway.activateCachedRemoteConfig().then([&] { activated = true; });
    test::drainEvents();
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(backend.calls.isEmpty());

    showWindow();
    ASSERT_TRUE(test::spinUntil([&] { return activated; }));
    EXPECT_EQ(backend.calls, QStringList({ "activateCachedRemoteConfig" }));
    // With the frame passed, a call goes through without another paint. The calls list keeps
    // growing, so the earlier entry is still in front.
    EXPECT_TRUE(test::runTask(gateway.fetchRemoteConfig()));
    EXPECT_EQ(backend.calls, QStringList({ "activateCachedRemoteConfig", "fetchRemoteConfig" }));
}

TEST_F(FirstFrameTest, TelemetryIsHeldUntilTheFrameAndKeepsItsTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString eventsPath = dir.filePath(QStringLiteral("analytics.jsonl"));
    const QString reportsPath = dir.filePath(QStringLiteral("crash-reports.jsonl"));
    FakeClock clock;
    FileAnalyticsLogger eventsFile(eventsPath, clock);
    FileCrashReporter reportsFile(reportsPath, QStringLiteral("1.0 (1)"), clock);
    HeldAnalyticsLogger events(eventsFile, clock, firstFrame);
    HeldCrashReporter reports(reportsFile, clock, firstFrame);

    events.logEvent(QStringLiteral("early"), { { QStringLiteral("n"), 1 } });
    reports.recordError(PlatformError(QStringLiteral("Test"), 7, QStringLiteral("early")));
    // Taken before the clock moves. If the held records were stamped when written out, they would
    // carry a time five seconds later and the comparisons below would fail.
    const QString earlyTime = clock.currentDateTimeUtc().toUTC().toString(Qt::ISODateWithMs);
    clock.advance(5s);
    test::drainEvents();
    // Holding means that the files are not even created before the frame.
    EXPECT_FALSE(QFile::exists(eventsPath));
    EXPECT_FALSE(QFile::exists(reportsPath));

    showWindow();
    events.logEvent(QStringLiteral("late"), {});
    // Read without a drain, so the late event must reach the file within logEvent() itself, behind
    // the early one: lines[0] is early and lines[1] is late.
    const QStringList lines = readLines(eventsPath);
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject early = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(early.value("name").toString(), QStringLiteral("early"));
    EXPECT_EQ(early.value("time").toString(), earlyTime);
    EXPECT_EQ(QJsonDocument::fromJson(lines[1].toUtf8()).object().value("name").toString(),
        QStringLiteral("late"));
    const QStringList reportLines = readLines(reportsPath);
    ASSERT_EQ(reportLines.size(), 1);
    const QJsonObject report = QJsonDocument::fromJson(reportLines[0].toUtf8()).object();
    EXPECT_EQ(report.value("code").toInt(), 7);
    EXPECT_EQ(report.value("time").toString(), earlyTime);
}

TEST_F(FirstFrameTest, StatusItemWindowsRunNextTurnWorkAfterTheFrame)
{
    FakeWindowSystem fake;
    FirstFrameWindowSystem windows(fake, firstFrame);
    bool ran = false;
    QObject context;
    windows.runOnNextTurn(&context, [&] { ran = true; });
    test::drainEvents();
    EXPECT_FALSE(ran);
    showWindow();
    // Spins instead of checking at once, which allows the work further turns of the loop after the
    // frame has passed.
    ASSERT_TRUE(test::spinUntil([&] { return ran; }));
}

} // namespace
