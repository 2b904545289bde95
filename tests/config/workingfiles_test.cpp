/*
 * Checks the life of the program's working files: their fixed paths, the cleaning at start-up and
 * the removal at exit. Paths are built by plain concatenation, so the directory strings must end
 * in a separator. clearLeftovers() comes first, because it leaves the nested directories in place
 * and empty for the INI file and packed image; removeAtExit() takes them away again. Both
 * deletions have limits that protect files outside the program's own.
 */
#include "config/workingfiles.h"

#include "config/configfile.h"
#include "platform/tempdir.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Two places are in play: the private temporary directory with the nested working directories, and
// m_install, which stands in for the directory the program is installed in.
class WorkingFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        m_tempDir = PrivateTempDir(&error);
        ASSERT_FALSE(m_tempDir.isEmpty()) << error.toStdString();
        // QTemporaryDir::path() has no trailing separator, but handoffTextPath() appends its file
        // name directly, so it is added here.
        m_moduleDir = m_install.path() + QLatin1Char('/');
    }

    QString inner() const { return m_tempDir + QLatin1String(WorkingFiles::InnerDirectory); }
    QString outer() const { return m_tempDir + QLatin1String(WorkingFiles::OuterDirectory); }

    QString m_tempDir;
    QTemporaryDir m_install;
    QString m_moduleDir;
};

TEST_F(WorkingFilesTest, FixedNames)
{
    EXPECT_EQ(WorkingFiles::iniPath(m_tempDir), m_tempDir + "_res_tmp/_res_tmp/_Tamsrun.tmp");
    EXPECT_EQ(WorkingFiles::packedImagePath(m_tempDir), m_tempDir + "_res_tmp/_res_tmp/_downloadres.tmp");
    EXPECT_EQ(WorkingFiles::updaterPath(m_tempDir), m_tempDir + "_tmp_command.exe");
    EXPECT_EQ(WorkingFiles::handoffTextPath(m_moduleDir), m_moduleDir + "_tmp_flash.txt");
    EXPECT_EQ(WorkingFiles::moduleDirectory(QStringLiteral("/opt/line4/quorvell")),
              QStringLiteral("/opt/line4/"));
    // A bare name has no directory part, and the result is an empty string rather than "./".
    EXPECT_EQ(WorkingFiles::moduleDirectory(QStringLiteral("quorvell")), QString());
}

TEST_F(WorkingFilesTest, StartUpEmptiesTheLeftoversOfAnEarlierRunWithoutFollowingLinks)
{
    QTemporaryDir outside;
    writeTestFile(outside.filePath(QStringLiteral("precious.bin")), "keep");

    ASSERT_TRUE(QDir().mkpath(inner() + "old/deeper"));
    writeTestFile(inner() + "_downloadres.tmp", "old image");
    writeTestFile(inner() + "old/deeper/x.bin", "x");
    // The link sits among the leftovers and leads to a directory outside. Cleaning must remove the
    // link itself; descending through it would delete precious.bin, which is checked below.
    ASSERT_TRUE(QFile::link(outside.path(), inner() + "planted"));
    writeTestFile(WorkingFiles::updaterPath(m_tempDir), "old updater");
    writeTestFile(WorkingFiles::handoffTextPath(m_moduleDir), "old text");

    WorkingFiles::clearLeftovers(m_tempDir, m_moduleDir);

    EXPECT_TRUE(QFileInfo(inner()).isDir());
    // QDir::System makes the listing include broken links and special files too, so a leftover of
    // that sort cannot go unnoticed.
    EXPECT_TRUE(QDir(inner()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    EXPECT_FALSE(QFile::exists(WorkingFiles::updaterPath(m_tempDir)));
    EXPECT_FALSE(QFile::exists(WorkingFiles::handoffTextPath(m_moduleDir)));
    EXPECT_EQ(readTestFile(outside.filePath(QStringLiteral("precious.bin"))), "keep");

    // The configuration is then written into the re-created directory.
    QString error;
    EXPECT_TRUE(WriteDefaultConfig(WorkingFiles::iniPath(m_tempDir), &error)) << error.toStdString();
}

TEST_F(WorkingFilesTest, FirstRunCreatesBothDirectories)
{
    WorkingFiles::clearLeftovers(m_tempDir, m_moduleDir);
    EXPECT_TRUE(QFileInfo(outer()).isDir());
    EXPECT_TRUE(QFileInfo(inner()).isDir());
}

TEST_F(WorkingFilesTest, ExitRemovesTheWorkingFilesAndBothDirectories)
{
    WorkingFiles::clearLeftovers(m_tempDir, m_moduleDir);
    const QString ini = WorkingFiles::iniPath(m_tempDir);
    const QString packed = WorkingFiles::packedImagePath(m_tempDir);
    ASSERT_TRUE(WriteDefaultConfig(ini));
    writeTestFile(packed, "image");
    // removeAtExit() is given only the packed image's path, yet the ".gz" beside it has to go as
    // well. If it stayed, the inner directory would not be empty and neither directory could be
    // removed.
    writeTestFile(packed + ".gz", "half");

    WorkingFiles::removeAtExit(m_tempDir, ini, packed);
    EXPECT_FALSE(QFileInfo::exists(inner()));
    EXPECT_FALSE(QFileInfo::exists(outer()));
    // Removal stops at the two nested directories; the private temporary directory that holds them
    // remains.
    EXPECT_TRUE(QFileInfo(m_tempDir).isDir());
}

TEST_F(WorkingFilesTest, ExitKeepsDirectoriesThatHoldOtherFiles)
{
    WorkingFiles::clearLeftovers(m_tempDir, m_moduleDir);
    const QString ini = WorkingFiles::iniPath(m_tempDir);
    ASSERT_TRUE(WriteDefaultConfig(ini));
    writeTestFile(inner() + "someone else's.txt", "stay");

    // The empty string stands for a run without a packed image. The INI file is deleted by name,
    // while the foreign file keeps its directory alive: directories go only when they are empty,
    // never with their contents.
    WorkingFiles::removeAtExit(m_tempDir, ini, QString());
    EXPECT_FALSE(QFile::exists(ini));
    EXPECT_EQ(readTestFile(inner() + "someone else's.txt"), "stay");
}

} // namespace
