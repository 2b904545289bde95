// Writing a file by replacement, on every system: the target is untouched
// until commit, then whole; a discard or the end of the object leaves it as
// it was; what cannot take the bytes is refused naming the target. The
// system's own means (links, modes, pipes, devices) are tested beside:
// replacementfile_unix_test.cpp, platformwin_test.cpp.
#include "platform/replacementfile.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ReplacementFileTest : public ::testing::Test
{
protected:
    // GoogleTest builds the fixture anew for each test, so every test starts in an empty folder,
    // which QTemporaryDir removes at the end.
    QString path(const QString& name) const { return m_root.filePath(name); }
    QTemporaryDir m_root;
};

} // namespace

TEST_F(ReplacementFileTest, TheTargetIsUntouchedUntilCommitThenWhole)
{
    const QString target = path(QStringLiteral("dump.bin"));
    writeTestFile(target, "old contents");

    ReplacementFile file;
    ASSERT_TRUE(file.open(target)) << file.errorText().toStdString();
    ASSERT_TRUE(file.write("new", 3));
    EXPECT_EQ(readTestFile(target), QByteArray("old contents"));
    EXPECT_EQ(partFiles(m_root.path()).size(), 1);

    ASSERT_TRUE(file.commit()) << file.errorText().toStdString();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readTestFile(target), QByteArray("new"));
    EXPECT_TRUE(partFiles(m_root.path()).isEmpty());
}

TEST_F(ReplacementFileTest, ADiscardLeavesTheTargetAsItWasOrAbsent)
{
    const QString existing = path(QStringLiteral("existing.bin"));
    writeTestFile(existing, "keep me");
    const QString absent = path(QStringLiteral("absent.bin"));
    for (const QString& target : {existing, absent}) {
        SCOPED_TRACE(target.toStdString());
        {
            // The inner scope ends the object's life before the folder is checked. Without it the
            // absent target, which is never discarded explicitly, would still have its part file.
            ReplacementFile file;
            ASSERT_TRUE(file.open(target));
            ASSERT_TRUE(file.write("partial", 7));
            if (target == existing)
                file.discard();
            // The other is dropped by the destructor, as at a program's end.
        }
        EXPECT_TRUE(partFiles(m_root.path()).isEmpty());
    }
    EXPECT_EQ(readTestFile(existing), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo::exists(absent));
}

TEST_F(ReplacementFileTest, AFolderOrAMissingFolderIsRefusedNamingTheTarget)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("folder"))));
    const QString folder = path(QStringLiteral("folder"));
    const QString inMissingFolder = path(QStringLiteral("no-folder/dump.bin"));
    struct Case
    {
        QString target;
        QString error;
    };
    const Case cases[] = {
        {folder, QStringLiteral("%1 is not a regular file: it is a directory.").arg(shownPath(folder))},
        {inMissingFolder, QStringLiteral("%1 was not found.").arg(shownPath(inMissingFolder))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        ReplacementFile file;
        EXPECT_FALSE(file.open(c.target));
        EXPECT_EQ(file.errorText(), c.error);
    }
    EXPECT_TRUE(partFiles(m_root.path()).isEmpty());
    EXPECT_TRUE(partFiles(folder).isEmpty());
}

TEST_F(ReplacementFileTest, ACommitThatCannotRenameLeavesNoTemporaryFileAndNamesTheTarget)
{
    const QString target = path(QStringLiteral("dump.bin"));
    ReplacementFile file;
    ASSERT_TRUE(file.open(target)) << file.errorText().toStdString();
    ASSERT_TRUE(file.write("new", 3));
    // A folder takes the name meanwhile; no file can be renamed onto it.
    ASSERT_TRUE(QDir().mkpath(target));

    EXPECT_FALSE(file.commit());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.errorText(), QStringLiteral("Access to %1 was denied.").arg(shownPath(target)));
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_TRUE(partFiles(m_root.path()).isEmpty());
}

TEST_F(ReplacementFileTest, WithoutAnOpenTemporaryFileNothingIsWrittenOrCommitted)
{
    const QString target = path(QStringLiteral("dump.bin"));
    ReplacementFile file;
    ASSERT_TRUE(file.open(target)) << file.errorText().toStdString();
    ASSERT_TRUE(file.commit()) << file.errorText().toStdString();

    EXPECT_FALSE(file.write("more", 4));
    EXPECT_TRUE(file.errorText().contains(shownPath(target))) << file.errorText().toStdString();
    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(file.errorText().contains(shownPath(target))) << file.errorText().toStdString();
    EXPECT_EQ(readTestFile(target), QByteArray());
    EXPECT_TRUE(partFiles(m_root.path()).isEmpty());
}
