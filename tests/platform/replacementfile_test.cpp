// Writing a file by replacement: the target is untouched until commit, then
// whole; links are followed by the system; what is not a regular file is
// refused without being opened.
#include "platform/replacementfile.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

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

TEST_F(ReplacementFileTest, TheTargetIsUntouchedUntilCommitThenWholeWithItsMode)
{
    const QString target = path(QStringLiteral("dump.bin"));
    writeTestFile(target, "old contents");
    // With the common umask of 022 a new file gets 0644, so finding 0640 after the commit shows
    // that the mode was carried over from the replaced file.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);

    ReplacementFile file;
    ASSERT_TRUE(file.open(target)) << file.errorText().toStdString();
    ASSERT_TRUE(file.write("new", 3));
    // Read between write and commit: the old bytes must still be in place while the new ones wait
    // in one separate part file.
    EXPECT_EQ(readTestFile(target), QByteArray("old contents"));
    EXPECT_EQ(partFiles(m_root.path()).size(), 1);

    ASSERT_TRUE(file.commit()) << file.errorText().toStdString();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readTestFile(target), QByteArray("new"));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    // st_mode also holds the file type, so a regular file reads 0100640; the mask leaves 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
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

TEST_F(ReplacementFileTest, ALinkIsFollowedByTheSystemAndStays)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("elsewhere"))));
    const QString real = path(QStringLiteral("elsewhere/flash.bin"));
    writeTestFile(real, "old");
    const QString link = path(QStringLiteral("latest.bin"));
    // A relative link target is resolved from the folder of the link, here m_root, and not from
    // the working directory.
    ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere/flash.bin"), link));

    ReplacementFile file;
    ASSERT_TRUE(file.open(link)) << file.errorText().toStdString();
    // The temporary file lies beside the file the link leads to.
    EXPECT_EQ(partFiles(path(QStringLiteral("elsewhere"))).size(), 1);
    ASSERT_TRUE(file.write("new", 3));
    ASSERT_TRUE(file.commit());
    // Renaming the new file onto the link's own path would have put a regular file there and left
    // the real file with its old bytes.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readTestFile(real), QByteArray("new"));
}

TEST_F(ReplacementFileTest, WhatCannotTakeTheBytesIsRefusedNamingTheTarget)
{
    // Opening a FIFO for writing blocks until a reader comes, and none does here, so code that
    // opened it to find out what it is could hang the test.
    const QString fifo = path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("folder"))));
    const QString dangling = path(QStringLiteral("dangling"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere/flash.bin")), dangling));
    const QString readOnly = path(QStringLiteral("read-only.bin"));
    writeTestFile(readOnly, "x");
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    // Root passes the permission check that mode 0444 imposes on others, so the read-only case
    // succeeds for it.
    const bool root = ::geteuid() == 0;

    struct Case
    {
        QString target;
        QString error;
    };
    // An empty error stands for a target that must open. That applies only to the read-only file,
    // and only when the test runs as root.
    const Case cases[] = {
        {fifo, QStringLiteral("%1 is not a regular file: it is a named pipe (FIFO).").arg(fifo)},
        {QStringLiteral("/dev/null"),
         QStringLiteral("/dev/null is not a regular file: it is a character device.")},
        {path(QStringLiteral("folder")),
         QStringLiteral("%1 is not a regular file: it is a directory.").arg(path(QStringLiteral("folder")))},
        {dangling, QStringLiteral("%1 is a link to a file that does not exist.").arg(dangling)},
        {path(QStringLiteral("no-folder/dump.bin")),
         QStringLiteral("%1 was not found.").arg(path(QStringLiteral("no-folder/dump.bin")))},
        {readOnly, root ? QString() : QStringLiteral("Access to %1 was denied.").arg(readOnly)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // A new object for each case keeps an earlier error text out of the next comparison. Its
        // destructor also drops the part file if root did open the read-only target.
        ReplacementFile file;
        EXPECT_EQ(file.open(c.target), c.error.isEmpty());
        EXPECT_EQ(file.errorText(), c.error);
    }
    // Nothing was created, not even where the dangling link points.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nowhere"))));
    EXPECT_TRUE(partFiles(m_root.path()).isEmpty());
}
