/*
 * Checks which path ProgramFiles::find returns when several search folders hold a file of the same
 * name. put() creates the file with a given mode in one numbered folder and found() searches all
 * three in order, so the expected path tells which candidates had to be skipped.
 */
#include "platform/linux/ProgramFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Three folders, searched in order; each case lays out a file named "part" in some of them.
class ProgramFilesTest : public ::testing::Test {
protected:
    QString dir(int index) const { return m_root.path() + QStringLiteral("/d%1").arg(index); }
    QStringList dirs() const { return { dir(0), dir(1), dir(2) }; }

    void put(int index, mode_t mode) const
    {
        QDir().mkpath(dir(index));
        const QString path = dir(index) + QStringLiteral("/part");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // The mode is set explicitly because the umask applies when a file is created and could
        // drop the write bits a case depends on.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

    QString found(bool executable) const
    {
        return ProgramFiles::find(QStringLiteral("part"), dirs(), executable);
    }

    QTemporaryDir m_root;
};

TEST_F(ProgramFilesTest, TheFirstFolderWithATrustedFileWins)
{
    put(1, 0644);
    put(2, 0644);
    EXPECT_EQ(found(false), dir(1) + QStringLiteral("/part"));
    EXPECT_EQ(ProgramFiles::find(QStringLiteral("missing"), dirs(), false), QString());
}

TEST_F(ProgramFilesTest, AFileOthersMayChangeIsPassedOver)
{
    put(0, 0664); // group-writable
    put(1, 0646); // writable by anyone
    put(2, 0644);
    EXPECT_EQ(found(false), dir(2) + QStringLiteral("/part"));
}

TEST_F(ProgramFilesTest, AHelperMustBeExecutableAModuleNeedNotBe)
{
    // 0644 has no execute bit, so found(true) moves on to folder 1 while found(false) stops at
    // folder 0.
    put(0, 0644);
    put(1, 0755);
    EXPECT_EQ(found(true), dir(1) + QStringLiteral("/part"));
    EXPECT_EQ(found(false), dir(0) + QStringLiteral("/part"));
}

TEST_F(ProgramFilesTest, AFolderOfThatNameOrAnEmptyEntryIsNoFile)
{
    QDir().mkpath(dir(0) + QStringLiteral("/part"));
    put(1, 0644);
    EXPECT_EQ(ProgramFiles::find(QStringLiteral("part"), { QString(), dir(0), dir(1) }, false),
        dir(1) + QStringLiteral("/part"));
}

} // namespace
