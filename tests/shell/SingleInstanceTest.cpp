/*
 * Starts probe processes against one temporary runtime folder and judges them by their standard
 * output and exit codes. The first launch reports "primary"; a later one prints "handed-over" and
 * ends, and the first then reports "activated". Tests wait for "primary" before launching again,
 * since otherwise either process could become the instance. What a process prints is collected in
 * a buffer that the test hands to each waitForLine() call for that process.
 */
#include "shell/SingleInstance.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Two launches of the program by the same user, as two real processes sharing a private
// runtime folder. Every wait is bounded; none of them passes because time passed.
namespace {

constexpr int kWaitMs = 10000;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runtime.isValid()); }

    // A test can stop at a failed assertion with its processes still running; they are killed and
    // waited for while the runtime folder still exists.
    void TearDown() override
    {
        for (auto &process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kWaitMs);
            }
        }
    }

    // The returned reference survives later launches: the vector may move its pointers when it
    // grows, but the QProcess objects stay where they are on the heap.
    QProcess &launch(const QString &activationToken = {}, const QStringList &arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A token inherited from the session running the tests would otherwise reach the probe and
        // show up in cases that pass none.
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        if (!activationToken.isEmpty()) {
            environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), activationToken);
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        // Keeps messages on standard error out of the output that tests compare byte for byte.
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QStringLiteral(QUILLON_INSTANCE_PROBE), arguments);
        // EXPECT rather than ASSERT, because the ASSERT macros need a function that returns void.
        EXPECT_TRUE(process->waitForStarted(kWaitMs));
        processes.push_back(std::move(process));
        return *processes.back();
    }

    // Reads the process's output until the line arrives or the process ends.
    static bool waitForLine(QProcess &process, const QByteArray &line, QByteArray &seen)
    {
        // Whole lines are compared over everything read so far, so a line split across two reads
        // is found once its rest is appended. If "activated" arrived together with "primary", the
        // later call for it succeeds at once without waiting.
        while (!seen.split('\n').contains(line)) {
            if (process.state() == QProcess::NotRunning) {
                // A process that has ended can leave unread output behind, so it is drained before
                // the final answer.
                seen += process.readAllStandardOutput();
                return seen.split('\n').contains(line);
            }
            // The limit covers each wait for new output, not the call as a whole.
            if (!process.waitForReadyRead(kWaitMs)) {
                seen += process.readAllStandardOutput();
                return seen.split('\n').contains(line);
            }
            seen += process.readAllStandardOutput();
        }
        return true;
    }

    // Declared before the processes, so it is destroyed, and its folder removed, after them.
    QTemporaryDir runtime;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsOverToTheRunningInstanceAndEnds)
{
    const QString folder = runtime.path() + QStringLiteral("/com.brivane.quillon");
    EXPECT_FALSE(SingleInstance::anotherInstanceRuns(folder)) << "no launch yet";
    QProcess &first = launch();
    QByteArray firstOutput;
    ASSERT_TRUE(waitForLine(first, "primary", firstOutput)) << firstOutput.constData();
    // What a later launch looks at before it reads any secure item.
    EXPECT_TRUE(SingleInstance::anotherInstanceRuns(folder));

    QProcess &second = launch();
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray("handed-over\n"));

    EXPECT_TRUE(waitForLine(first, "activated", firstOutput)) << firstOutput.constData();
    // Nothing here kills the first process: it has to end by itself after the activation.
    ASSERT_TRUE(first.waitForFinished(kWaitMs));
    EXPECT_EQ(first.exitCode(), 0);

    const QFileInfo folderInfo(folder);
    EXPECT_TRUE(folderInfo.isDir());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    EXPECT_FALSE(folderInfo.permissions() & others) << "the folder is the user's alone";
}

// The program hears later launches only once its window has shown; a launch in the meantime
// waits for it instead of taking the running program for one that does not answer.
TEST_F(SingleInstanceTest, ALaunchBeforeTheInstanceServesWaitsForIt)
{
    QProcess &first = launch({}, { QStringLiteral("--serve-when-told") });
    QByteArray firstOutput;
    ASSERT_TRUE(waitForLine(first, "primary", firstOutput)) << firstOutput.constData();

    QProcess &second = launch();
    EXPECT_FALSE(second.waitForFinished(300)) << "nothing answers yet: the launch waits";
    // write() only queues the bytes; the wait for output inside the next waitForLine() sends them.
    first.write("serve\n");
    ASSERT_TRUE(waitForLine(first, "serving", firstOutput)) << firstOutput.constData();
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray("handed-over\n"));
    EXPECT_TRUE(waitForLine(first, "activated", firstOutput)) << firstOutput.constData();
}

struct TokenCase {
    const char *name;
    QString token;
    QByteArray expectedLine; // empty: no token is passed on
};

class SingleInstanceTokenTest : public SingleInstanceTest,
                                public ::testing::WithParamInterface<TokenCase> { };

TEST_P(SingleInstanceTokenTest, TheLaunchersActivationTokenReachesTheRunningInstance)
{
    QProcess &first = launch();
    QByteArray firstOutput;
    ASSERT_TRUE(waitForLine(first, "primary", firstOutput)) << firstOutput.constData();

    QProcess &second = launch(GetParam().token);
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray("handed-over\n"));
    ASSERT_TRUE(waitForLine(first, "activated", firstOutput)) << firstOutput.constData();
    // No further output is read after "activated", so a token line must have arrived by then to be
    // found.
    if (GetParam().expectedLine.isEmpty()) {
        EXPECT_FALSE(firstOutput.contains("token")) << firstOutput.constData();
    } else {
        EXPECT_TRUE(firstOutput.split('\n').contains(GetParam().expectedLine))
            << firstOutput.constData();
    }
}

// The first token must come back unchanged. The 300-character one and the one with a blank still
// lead to a handover and an activation, but without a token line. The case names become part of
// the test names, so they may hold only letters, digits and underscores and must differ.
INSTANTIATE_TEST_SUITE_P(Tokens, SingleInstanceTokenTest,
    ::testing::Values(TokenCase { "Wayland", QStringLiteral("kwin-42_TIME1234"),
                          QByteArray("token kwin-42_TIME1234") },
        TokenCase { "TooLong", QString(300, QLatin1Char('x')), QByteArray() },
        TokenCase { "WithABlank", QStringLiteral("two words"), QByteArray() }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SingleInstanceTest, ALaunchAfterACrashedInstanceBecomesTheInstance)
{
    QProcess &crashed = launch();
    QByteArray output;
    ASSERT_TRUE(waitForLine(crashed, "primary", output)) << output.constData();
    crashed.kill(); // no clean-up: the socket file stays behind
    // Until the killed process has really ended, it could still count as the running instance in
    // the check below.
    ASSERT_TRUE(crashed.waitForFinished(kWaitMs));
    EXPECT_FALSE(SingleInstance::anotherInstanceRuns(
        runtime.path() + QStringLiteral("/com.brivane.quillon")))
        << "the lock file stays behind too, but nobody holds it";

    QProcess &next = launch();
    QByteArray nextOutput;
    EXPECT_TRUE(waitForLine(next, "primary", nextOutput)) << nextOutput.constData();

    // Becoming the instance is not enough: a third launch must also reach it through the folder
    // the killed process left its files in.
    QProcess &third = launch();
    ASSERT_TRUE(third.waitForFinished(kWaitMs));
    EXPECT_EQ(third.readAllStandardOutput(), QByteArray("handed-over\n"));
}

} // namespace
