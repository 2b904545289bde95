// Reading only regular files, and syncing a file before it is closed.
#include "platform/plainfile.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class RegularFileTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_root.filePath(name); }
    QTemporaryDir m_root;
};

} // namespace

// A named pipe without a writer makes an ordinary open for reading wait. The pipe case therefore
// also proves that the check does not wait, because otherwise the test would hang.
TEST_F(RegularFileTest, OnlyARegularFileOpensAndNothingBlocks)
{
    writeTestFile(path("plain"), "x");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("plain"), path("link")));
    ASSERT_TRUE(QDir().mkpath(path("folder")));

    struct Case
    {
        QString file;
        const char* text; // empty: opens
    };
    // The link leads to a regular file and is expected to open: here the kind of the target
    // counts, not that of the link.
    const Case cases[] = {
        {path("plain"), ""},
        {path("link"), ""},
        {path("pipe"), "%1 is not a regular file: it is a named pipe (FIFO)."},
        {QStringLiteral("/dev/zero"), "%1 is not a regular file: it is a character device."},
        {path("folder"), "%1 is not a regular file: it is a directory."},
        {path("absent"), "%1 was not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        PlainFile file;
        const bool opened = file.open(c.file, PlainFile::Mode::ReadRegularFile);
        // The empty text does two jobs: it says that the open must succeed and that errorText must
        // be empty. In the other cases %1 is replaced by the path exactly as it was passed in.
        EXPECT_EQ(opened, *c.text == '\0');
        EXPECT_EQ(file.errorText(), *c.text ? QString::fromLatin1(c.text).arg(c.file) : QString());
        if (opened) {
            // The descriptor reads as a blocking one again.
            char byte = 0;
            std::int64_t done = 0;
            EXPECT_TRUE(file.read(&byte, 1, &done));
            // Both files that open lead to the single byte "x", so a full read reports 1.
            EXPECT_EQ(done, 1);
        }
    }
}

TEST_F(RegularFileTest, SyncAndCloseWritesAndReleasesTheFile)
{
    PlainFile file;
    ASSERT_TRUE(file.open(path("out.bin"), PlainFile::Mode::CreateOrTruncate));
    ASSERT_TRUE(file.write("section", 7));
    EXPECT_TRUE(file.syncAndClose()) << file.errorText().toStdString();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readTestFile(path("out.bin")), QByteArray("section"));
    // A file already closed has nothing left to fail.
    EXPECT_TRUE(file.syncAndClose());
}

TEST_F(RegularFileTest, APipeThatCannotBeSyncedIsNoFailure)
{
    // Writing a dump into a pipe (a script's "--file /dev/stdout") is fine:
    // there is no storage to sync.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    // The reading end has to exist first, since opening a pipe for writing waits for a reader.
    // O_NONBLOCK lets this end open at once without a writer. It stays open until the end because
    // writing to a pipe without a reader raises SIGPIPE.
    const int reader = ::open(QFile::encodeName(path("pipe")).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    PlainFile file;
    ASSERT_TRUE(file.open(path("pipe"), PlainFile::Mode::CreateOrTruncate)) << file.errorText().toStdString();
    ASSERT_TRUE(file.write("x", 1));
    // Syncing a pipe fails in the system, and syncAndClose must still report success.
    EXPECT_TRUE(file.syncAndClose()) << file.errorText().toStdString();
    ::close(reader);
}
