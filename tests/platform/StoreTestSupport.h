/*
 * Gives store tests temporary user folders and a way to run the helper program. SetUp saves three
 * XDG variables, creates the folders and points the variables at them, and TearDown puts the old
 * values back. runHelper starts a process that inherits those variables unless it is given another
 * environment, and returns its output split into lines.
 */
#pragma once

#include <QByteArrayList>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace storetest {

// Points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR at a fresh temporary folder for the
// test and restores them afterwards, so that no test touches the real user's files.
class IsolatedUserDirs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" }) {
            // An unset variable is saved as no value, so that TearDown removes it again. Set to an
            // empty string it would still count as set.
            m_saved.append({ name,
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt });
        }
        const QString root = m_home.path();
        for (const char *sub : { "config", "data", "runtime" }) {
            ASSERT_TRUE(QDir(root).mkdir(QString::fromLatin1(sub)));
        }
        // The XDG rules want the runtime folder open to its owner alone, and programs may refuse
        // one with wider permissions.
        QFile::setPermissions(root + QStringLiteral("/runtime"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
    }

    void TearDown() override
    {
        for (const auto &[name, value] : m_saved) {
            if (value) {
                qputenv(name, *value);
            } else {
                qunsetenv(name);
            }
        }
    }

    QString homePath() const { return m_home.path(); }

private:
    QTemporaryDir m_home;
    QList<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

struct HelperRun {
    bool finished = false;
    int exitCode = -1;
    QByteArrayList lines;
    QByteArray errors;
};

// Runs the store helper to completion (bounded) in the current environment, or in `environment`.
inline HelperRun runHelper(const QStringList &arguments,
    const std::optional<QProcessEnvironment> &environment = std::nullopt)
{
    QProcess helper;
    if (environment) {
        helper.setProcessEnvironment(*environment);
    }
    helper.start(QStringLiteral(QUILLON_STORE_HELPER), arguments);
    HelperRun run;
    run.finished = helper.waitForFinished(30000);
    // A helper that hangs is killed and waited for, so no process outlives the call and its output
    // can still be read.
    if (!run.finished) {
        helper.kill();
        helper.waitForFinished();
    }
    run.exitCode = helper.exitCode();
    const QByteArray output = helper.readAllStandardOutput();
    run.lines = output.split('\n');
    // Output that ends in a line break splits into one empty piece too many: "a\nb\n" gives a, b
    // and an empty entry, which is dropped.
    if (!run.lines.isEmpty() && run.lines.last().isEmpty()) {
        run.lines.removeLast();
    }
    run.errors = helper.readAllStandardError();
    return run;
}

} // namespace storetest
