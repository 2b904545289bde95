#include "platform/plainfile.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

class PlainFileTest : public ::testing::Test
{
protected:
    QString path(const QString& relative) const { return m_root.filePath(relative); }
    QTemporaryDir m_root;
};

// The failures that real files give, each reported in the one family of
// texts, naming the file.
TEST_F(PlainFileTest, OpenFailuresAreToldByCauseAndNameTheFile)
{
    writeTestFile(path("plain"), "x");
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    struct Case
    {
        const char* relative;
        PlainFile::Mode mode;
        const char* text;
    };
    const Case cases[] = {
        {"absent.bin", PlainFile::Mode::Read, "%1 was not found."},
        {"folder", PlainFile::Mode::Read, "Access to %1 was denied."},
        {"plain/below.bin", PlainFile::Mode::Read, "%1 contains an invalid path."},
        {"absent/new.bin", PlainFile::Mode::CreateOrTruncate, "%1 was not found."},
        {"plain", PlainFile::Mode::CreateNew, "Access to %1 was denied."},
    };
    for (const Case& c : cases) {
        PlainFile file;
        const QString name = path(c.relative);
        EXPECT_FALSE(file.open(name, c.mode)) << c.relative;
        EXPECT_EQ(file.errorText(), QString::fromLatin1(c.text).arg(name)) << c.relative;
    }
}

TEST_F(PlainFileTest, CreatingThroughAPlantedLinkIsRefused)
{
    writeTestFile(path("target"), "keep");
    ASSERT_TRUE(QFile::link(path("target"), path("link")));
    PlainFile file;
    EXPECT_FALSE(file.open(path("link"), PlainFile::Mode::CreateOrTruncate));
    EXPECT_TRUE(file.errorText().contains(path("link")));
    EXPECT_EQ(readTestFile(path("target")), "keep");
}

TEST_F(PlainFileTest, ReadingPastTheEndIsAnError)
{
    writeTestFile(path("short"), "abc");
    PlainFile file;
    ASSERT_TRUE(file.open(path("short"), PlainFile::Mode::Read));
    char buffer[8];
    EXPECT_FALSE(file.readExactly(buffer, sizeof buffer));
    EXPECT_EQ(file.errorText(),
              QStringLiteral("An attempt was made to access %1 past its end.").arg(path("short")));
}

// An exact read gets every byte it asks for or fails with the end-of-file
// text: one byte short is short, also of an empty file.
TEST_F(PlainFileTest, AnExactReadOfMoreThanTheFileHoldsFailsAtItsEnd)
{
    struct Case
    {
        int held;
        int asked;
    };
    for (const Case c : {Case{7, 8}, Case{0, 1}, Case{8, 8}, Case{8, 1}}) {
        SCOPED_TRACE(testing::Message() << c.asked << " of " << c.held << " bytes");
        const QString name = path(QStringLiteral("held-%1").arg(c.held));
        const QByteArray bytes = patternBytes(c.held);
        writeTestFile(name, bytes);
        PlainFile file;
        ASSERT_TRUE(file.open(name, PlainFile::Mode::Read));
        QByteArray buffer(c.asked, '\0');
        const bool fits = c.asked <= c.held;
        EXPECT_EQ(file.readExactly(buffer.data(), c.asked), fits);
        if (fits)
            EXPECT_EQ(buffer, bytes.left(c.asked));
        else
            EXPECT_EQ(file.errorText(),
                      QStringLiteral("An attempt was made to access %1 past its end.").arg(name));
    }
}

TEST_F(PlainFileTest, WriteBeyondTheAllowedFileSizeIsReportedAsDiskFull)
{
    // Each test runs in a process of its own, so the limit stays here.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {4096, RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    PlainFile file;
    ASSERT_TRUE(file.open(path("big"), PlainFile::Mode::CreateOrTruncate));
    const QByteArray bytes(8192, 'x');
    EXPECT_FALSE(file.write(bytes.constData(), bytes.size()));
    EXPECT_EQ(file.errorText(), QStringLiteral("Disk full while accessing %1.").arg(path("big")));
}

TEST_F(PlainFileTest, TimesAreCarriedOverToTheNanosecond)
{
    writeTestFile(path("times"), "t");
    PlainFile file;
    ASSERT_TRUE(file.open(path("times"), PlainFile::Mode::Read));
    const FileTimes wanted = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_TRUE(file.setTimes(wanted)) << file.errorText().toStdString();
    FileTimes seen;
    ASSERT_TRUE(file.times(&seen));
    EXPECT_EQ(seen.access.seconds, wanted.access.seconds);
    EXPECT_EQ(seen.access.nanoseconds, wanted.access.nanoseconds);
    EXPECT_EQ(seen.modification.seconds, wanted.modification.seconds);
    EXPECT_EQ(seen.modification.nanoseconds, wanted.modification.nanoseconds);
}

TEST_F(PlainFileTest, RemoveAndRenameReportTheFileTheyFailedOn)
{
    QString error;
    EXPECT_FALSE(RemoveFile(path("absent"), &error));
    EXPECT_EQ(error, QStringLiteral("%1 was not found.").arg(path("absent")));
    EXPECT_FALSE(RenameFile(path("absent.gz"), path("absent"), &error));
    EXPECT_EQ(error, QStringLiteral("%1 was not found.").arg(path("absent.gz")));

    writeTestFile(path("from"), "new");
    writeTestFile(path("to"), "old");
    EXPECT_TRUE(RenameFile(path("from"), path("to")));
    EXPECT_EQ(readTestFile(path("to")), "new");
}

} // namespace
