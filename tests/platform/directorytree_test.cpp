/*
 * Runs DeleteDirectoryTree on real directories and checks both its result and what is left on
 * disk. Links matter most here: one found inside the tree, or given as the tree itself, is removed
 * without touching what it points to. A missing path or a plain file gives false.
 */
#include "platform/directorytree.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class DirectoryTreeTest : public ::testing::Test
{
protected:
    QString path(const QString& relative) const { return m_root.filePath(relative); }

    // A failed ASSERT returns from this helper only and not from the calling test. It also
    // requires the helper to return void.
    void makeDirectory(const QString& relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }

    bool exists(const QString& relative) const
    {
        // QFileInfo::exists follows links; a dangling link counts as present too.
        const QFileInfo info(path(relative));
        return info.exists() || info.isSymLink();
    }

    // The test framework builds a new fixture for each test, so no test sees another's files.
    QTemporaryDir m_root;
};

TEST_F(DirectoryTreeTest, RemovesFilesAndSubdirectoriesThenTheDirectory)
{
    makeDirectory("tree/sub/deeper");
    writeTestFile(path("tree/a.bin"), "a");
    writeTestFile(path("tree/sub/b.bin"), "b");
    writeTestFile(path("tree/sub/deeper/c.bin"), "c");

    EXPECT_TRUE(DeleteDirectoryTree(path("tree/")));
    EXPECT_FALSE(exists("tree"));
}

TEST_F(DirectoryTreeTest, MissingDirectoryIsNotRemoved)
{
    EXPECT_FALSE(DeleteDirectoryTree(path("absent")));
}

TEST_F(DirectoryTreeTest, PlantedLinksAreRemovedAsLinksAndTheirTargetsStay)
{
    makeDirectory("outside/keep");
    writeTestFile(path("outside/keep/precious.txt"), "keep me");
    writeTestFile(path("outside/file.txt"), "keep me too");

    makeDirectory("tree/sub");
    ASSERT_TRUE(QFile::link(path("outside"), path("tree/linkToDirectory")));
    ASSERT_TRUE(QFile::link(path("outside/file.txt"), path("tree/sub/linkToFile")));
    // The target does not exist, so a check that follows links would miss this entry. Left behind,
    // it would keep the directory from being empty, and removing the directory would fail.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("tree/dangling")));

    EXPECT_TRUE(DeleteDirectoryTree(path("tree")));
    EXPECT_FALSE(exists("tree"));
    EXPECT_EQ(readTestFile(path("outside/keep/precious.txt")), "keep me");
    EXPECT_EQ(readTestFile(path("outside/file.txt")), "keep me too");
}

TEST_F(DirectoryTreeTest, LinkGivenAsTheDirectoryIsRemovedAsALink)
{
    makeDirectory("outside");
    writeTestFile(path("outside/precious.txt"), "keep me");
    ASSERT_TRUE(QFile::link(path("outside"), path("tree")));

    // With the trailing separator the system would resolve the link; it must not.
    EXPECT_TRUE(DeleteDirectoryTree(path("tree/")));
    EXPECT_FALSE(exists("tree"));
    EXPECT_EQ(readTestFile(path("outside/precious.txt")), "keep me");
}

TEST_F(DirectoryTreeTest, PlainFileGivenAsTheDirectoryStays)
{
    writeTestFile(path("file"), "x");
    EXPECT_FALSE(DeleteDirectoryTree(path("file")));
    // The false result alone would not show that the file was spared, so its presence is checked
    // too.
    EXPECT_TRUE(exists("file"));
}

} // namespace
