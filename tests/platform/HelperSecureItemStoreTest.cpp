// The program's side of the secure-items helper, with stand-in helpers (small shell scripts) for
// what the real one does not do on request: never answering, talking nonsense, ending early or
// being killed. The real helper against the Secret Service is in SecureItemStoreTest.

#include "platform/linux/HelperSecureItemStore.h"

#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace SecureItemStatuses;
using namespace std::chrono_literals;

namespace {

class HelperSecureItemStoreTest : public ::testing::Test {
protected:
    // A stand-in helper running `body` with /bin/sh.
    QString standIn(const char *name, const char *body)
    {
        const QString path = directory.filePath(QString::fromLatin1(name));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\n") + body + '\n');
        script.close();
        script.setPermissions(
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    static bool processGone(pid_t pid)
    {
        return !QDir(QStringLiteral("/proc/%1").arg(pid)).exists();
    }

    QTemporaryDir directory;
};

// Whatever goes wrong with the helper, a call fails as the store's own failure (ioError), never
// as "no item", so that no caller writes a new item over one that could not be read; a helper
// that hangs or talks nonsense is ended, and the next call starts a new one.
struct Broken {
    const char *name;
    const char *body; // empty: no helper at that path
};

class BrokenHelper : public HelperSecureItemStoreTest,
                     public ::testing::WithParamInterface<Broken> { };

TEST_P(BrokenHelper, FailsTheCallAsAFailureOfTheStore)
{
    const QString path = *GetParam().body ? standIn(GetParam().name, GetParam().body)
                                          : directory.filePath(QStringLiteral("missing"));
    HelperSecureItemStore store(path, 100ms, 300ms);

    const SecureItemCopyResult copied = store.copyMatching("com.brivane.quillon", "device-id");
    EXPECT_EQ(copied.status, ioError);
    EXPECT_FALSE(copied.data);
    EXPECT_EQ(store.add("com.brivane.quillon", "device-id", "id"), ioError);
    EXPECT_EQ(store.helperPid(), 0) << "the failed helper is still held";
}

INSTANTIATE_TEST_SUITE_P(Helpers, BrokenHelper,
    ::testing::Values(Broken { "Missing", "" }, Broken { "NeverAnswers", "exec sleep 30" },
        Broken { "TalksNonsense", "read line; echo nonsense; exec sleep 30" },
        Broken { "EndsWithoutAWord", "exit 0" },
        Broken { "CrashesMidAnswer", "read line; printf '0 aGVs'; kill -9 $$" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HelperSecureItemStoreTest, AHelperThatHangsIsEndedAndReaped)
{
    const QString pidFile = directory.filePath(QStringLiteral("pid"));
    HelperSecureItemStore store(
        standIn("hangs",
            QByteArray("echo $$ > '" + QFile::encodeName(pidFile) + "'; exec sleep 30")
                .constData()),
        100ms, 300ms);
    EXPECT_EQ(store.copyMatching("s", "a").status, ioError);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t helper = pid_t(file.readAll().trimmed().toInt());
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(test::spinUntil([&] { return processGone(helper); }))
        << "the hanging helper " << helper << " is still there";
}

// Calls in a row share one helper; one that is gone (ended after its idle time, or killed) is
// started again for the next call, which is answered as if nothing happened.
TEST_F(HelperSecureItemStoreTest, CallsShareTheHelperAndAGoneOneIsStartedAgain)
{
    HelperSecureItemStore store(
        standIn("answers", "while read line; do echo \"0 aGVsbG8=\"; done"), 1000ms, 2000ms);
    SecureItemCopyResult first = store.copyMatching("s", "a");
    EXPECT_EQ(first.status, success);
    EXPECT_EQ(first.data, QByteArray("hello"));
    const pid_t helper = store.helperPid();
    ASSERT_NE(helper, 0);
    EXPECT_EQ(store.copyMatching("s", "b").data, QByteArray("hello"));
    EXPECT_EQ(store.helperPid(), helper);

    ::kill(helper, SIGKILL);
    ASSERT_TRUE(test::spinUntil([&] { return processGone(helper); }))
        << "the killed helper was not reaped";
    const SecureItemCopyResult again = store.copyMatching("s", "c");
    EXPECT_EQ(again.status, success);
    EXPECT_EQ(again.data, QByteArray("hello"));
    EXPECT_NE(store.helperPid(), helper);
    EXPECT_NE(store.helperPid(), 0);
}

// The helper gets the environment the program had when the store was made: it may be started on
// another thread while the main thread's toolkit changes the program's environment.
TEST_F(HelperSecureItemStoreTest, TheHelperGetsTheEnvironmentOfTheStoresMaking)
{
    qputenv("QUILLON_TEST_SEEN", "made");
    HelperSecureItemStore store(standIn("environment",
                                    "read line; printf '0 %s\\n' "
                                    "\"$(printf '%s' \"$QUILLON_TEST_SEEN\" | base64)\""),
        1000ms, 2000ms);
    qputenv("QUILLON_TEST_SEEN", "changed later");
    const SecureItemCopyResult copied = store.copyMatching("s", "a");
    qunsetenv("QUILLON_TEST_SEEN");
    EXPECT_EQ(copied.status, success);
    EXPECT_EQ(copied.data, QByteArray("made"));
}

// What the store sends: one line per call, every text and the data in base64, so that line
// breaks and spaces in an item cannot split a request.
TEST_F(HelperSecureItemStoreTest, SendsOneLinePerCall)
{
    const QString log = directory.filePath(QStringLiteral("requests"));
    HelperSecureItemStore store(
        standIn("records",
            QByteArray("while IFS= read -r line; do printf '%s\\n' \"$line\" >> '"
                + QFile::encodeName(log) + "'; echo 0; done")
                .constData()),
        1000ms, 2000ms);
    EXPECT_EQ(store.add("com.brivane.quillon", "activation", "a b\nc"), success);
    EXPECT_EQ(store.update("com.brivane.quillon", "activation", ""), success);
    EXPECT_EQ(store.copyMatching("com.brivane.quillon", "activation").status, success);

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray service = QByteArray("com.brivane.quillon").toBase64();
    const QByteArray account = QByteArray("activation").toBase64();
    EXPECT_EQ(file.readAll(),
        "add " + service + ' ' + account + ' ' + QByteArray("a b\nc").toBase64() + '\n' + "update "
            + service + ' ' + account + " \n" + "copy " + service + ' ' + account + '\n');
}

// While the Secret Service asks the user to unlock the keyring (the helper says "prompt"), the
// call waits for the answer past its usual limit, up to the prompt limit the helper is given too.
TEST_F(HelperSecureItemStoreTest, WaitsForTheUserOnceTheHelperSaysAPromptShows)
{
    const QString arguments = directory.filePath(QStringLiteral("arguments"));
    HelperSecureItemStore answered(
        standIn("prompts",
            QByteArray("echo \"$@\" > '" + QFile::encodeName(arguments)
                + "'; read line; echo prompt; sleep 1.3; echo \"0 aGVsbG8=\"")
                .constData()),
        100ms, 1000ms, 5000ms);
    const SecureItemCopyResult copied = answered.copyMatching("s", "a");
    EXPECT_EQ(copied.status, success);
    EXPECT_EQ(copied.data, QByteArray("hello"));
    QFile file(arguments);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "--call-limit-ms 100 --prompt-limit-ms 5000\n");

    HelperSecureItemStore unanswered(
        standIn("prompts-for-ever", "read line; echo prompt; exec sleep 30"), 100ms, 200ms, 300ms);
    EXPECT_EQ(unanswered.add("s", "a", "id"), ioError);
    EXPECT_EQ(unanswered.helperPid(), 0) << "the helper is still held";
}

// A helper that ends after it said a prompt shows had the call: it is not sent again (which would
// ask the user a second time), it failed.
TEST_F(HelperSecureItemStoreTest, AHelperThatEndsAtAPromptFailsTheCallWithoutAskingAgain)
{
    const QString starts = directory.filePath(QStringLiteral("starts"));
    HelperSecureItemStore store(standIn("ends-at-prompt",
                                    QByteArray("echo started >> '" + QFile::encodeName(starts)
                                        + "'; read line; echo prompt; exit 0")
                                        .constData()),
        1000ms, 2000ms, 5000ms);
    EXPECT_EQ(store.copyMatching("s", "a").status, ioError);
    QFile file(starts);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "started\n");
}

} // namespace
