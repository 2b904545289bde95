// Writing a file by replacement with Linux's own means: the mode of the
// file replaced, links followed by the system, named pipes, devices and
// links that lead nowhere refused without being opened.
#include "platform/replacementfile.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class ReplacementFileUnixTest : public ::testing::Test
{
protected:
    // Paths are built below a folder that belongs to one test alone, so fixed names such as
    // dump.bin cannot collide between tests.
    QString path(const QString& name) const { return m_root.filePath(name); }
    QTemporaryDir m_root;
};

} // namespace

TEST_F(ReplacementFileUnixTest, TheReplacedFileKeepsItsMode)
{
    const QString target = path(QStringLiteral("dump.bin"));
    writeTestFile(target, "old contents");
    // chmod sets the mode exactly, whatever the umask was when the file was written. 0640 differs
    // from the usual 0644 of a new file, so it can be told apart after the commit.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);

    ReplacementFile file;
    ASSERT_TRUE(file.open(target)) << file.errorText().toStdString();
    ASSERT_TRUE(file.write("new", 3));
    ASSERT_TRUE(file.commit()) << file.errorText().toStdString();
    EXPECT_EQ(readTestFile(target), QByteArray("new"));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    // Only the permission bits are compared; the file type bits of st_mode would make the values
    // differ.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ReplacementFileUnixTest, ALinkIsFollowedByTheSystemAndStays)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("elsewhere"))));
    const QString real = path(QStringLiteral("elsewhere/flash.bin"));
    writeTestFile(real, "old");
    const QString link = path(QStringLiteral("latest.bin"));
    // The link is stored with a relative target, so following it means starting from the link's
    // folder: latest.bin leads to elsewhere/flash.bin below m_root.
    ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere/flash.bin"), link));

    ReplacementFile file;
    ASSERT_TRUE(file.open(link)) << file.errorText().toStdString();
    // The temporary file lies beside the file the link leads to.
    EXPECT_EQ(partFiles(path(QStringLiteral("elsewhere"))).size(), 1);
    ASSERT_TRUE(file.write("new", 3));
    ASSERT_TRUE(file.commit());
    // Both halves matter: the link is still a link, and the bytes arrived in the file behind it.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readTestFile(real), QByteArray("new"));
}

TEST_F(ReplacementFileUnixTest, WhatCannotTakeTheBytesIsRefusedNamingTheTarget)
{
    const QString fifo = path(QStringLiteral("pipe"));
    // No process reads from this pipe, so a blocking open for writing would never return.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dangling = path(QStringLiteral("dangling"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere/flash.bin")), dangling));
    const QString readOnly = path(QStringLiteral("read-only.bin"));
    writeTestFile(readOnly, "x");
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    // The kernel lets root write to a 0444 file, so the expected result depends on who runs the
    // test.
    const bool root = ::geteuid() == 0;

    struct Case
    {
        QString target;
        QString error;
    };
    const Case cases[] = {
        {fifo, QStringLiteral("%1 is not a regular file: it is a named pipe (FIFO).").arg(fifo)},
        {QStringLiteral("/dev/null"),
         QStringLiteral("/dev/null is not a regular file: it is a character device.")},
        {dangling, QStringLiteral("%1 is a link to a file that does not exist.").arg(dangling)},
        {readOnly, root ? QString() : QStringLiteral("Access to %1 was denied.").arg(readOnly)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        ReplacementFile file;
        // The return value and the text have to agree: open succeeds exactly where the expected
        // error is empty.
        EXPECT_EQ(file.open(c.target), c.error.isEmpty());
        EXPECT_EQ(file.errorText(), c.error);
    }
    // Nothing was created, not even where the dangling link points.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nowhere"))));
    // Holds for the refused targets and also for root's read-only one, whose uncommitted object
    // has been destroyed by now.
    EXPECT_TRUE(partFiles(m_root.path()).isEmpty());
}
