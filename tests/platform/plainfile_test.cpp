#include "platform/plainfile.h"

#include "platform/fileerror.h"
#include "platform/filekind.h"
#include "support/otheruser.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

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
    // This file serves two cases: as a path component that is not a directory, in
    // "plain/below.bin", and as an existing name that CreateNew must not take over.
    writeTestFile(path("plain"), "x");
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    struct Case
    {
        const char* relative;
        PlainFile::Mode mode;
        const char* text;
    };
    // The system itself lets a directory be opened for reading, so the "folder" case needs a check
    // beyond the plain open. In "absent/new.bin" it is the parent that is missing, which is why
    // creating a file can end in "was not found".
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
    // The refusal has to come before any truncation, or the target would now be empty.
    EXPECT_EQ(readTestFile(path("target")), "keep");
}

// An append that does not return within a few seconds hangs; the test
// says so instead of hanging with it.
std::optional<bool> appendWithin(const QString& path, QString* error, int seconds = 3)
{
    auto result = std::make_shared<std::promise<std::pair<bool, QString>>>();
    std::future<std::pair<bool, QString>> done = result->get_future();
    std::thread([path, result] {
        QString text;
        const bool appended = AppendToFile(path, "line\n", &text);
        result->set_value({appended, text});
    }).detach();
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
        return std::nullopt;
    const auto [appended, text] = done.get();
    *error = text;
    return appended;
}

// A record goes only into a regular file or a new one: a link at its name
// is never followed, and a pipe, a device or a directory is refused at
// once, without a wait and without writing anything anywhere.
TEST_F(PlainFileTest, AnAppendTakesOnlyARegularFileAndNeverWaits)
{
    writeTestFile(path("target"), "keep");
    ASSERT_TRUE(QFile::link(path("target"), path("link")));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), path("device")));
    struct Case
    {
        QString name;
        QString told;
    };
    const Case cases[] = {
        {path("link"), FileError::notRegularFile(FileKind::Link, path("link"))},
        {path("dangling"), FileError::notRegularFile(FileKind::DanglingLink, path("dangling"))},
        {path("pipe"), FileError::notRegularFile(FileKind::NamedPipe, path("pipe"))},
        {path("folder"), FileError::notRegularFile(FileKind::Directory, path("folder"))},
        {path("device"), FileError::notRegularFile(FileKind::CharacterDevice, path("device"))},
        {QStringLiteral("/dev/null"), FileError::notRegularFile(FileKind::CharacterDevice, "/dev/null")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QString error;
        const std::optional<bool> appended = appendWithin(c.name, &error);
        ASSERT_TRUE(appended.has_value()) << "the append hangs";
        EXPECT_FALSE(*appended);
        EXPECT_EQ(error, c.told);
    }
    EXPECT_EQ(readTestFile(path("target")), "keep");
    EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
}

// A shared folder reached through links on the way is still the regular
// path of a record: only the name itself must not be a link.
TEST_F(PlainFileTest, AnAppendGoesThroughLinksToItsFolder)
{
    ASSERT_TRUE(QDir().mkpath(path("share/line")));
    ASSERT_TRUE(QFile::link(path("share"), path("mounted")));
    QString error;
    ASSERT_TRUE(AppendToFile(path("mounted/line/record.jsonl"), "one\n", &error)) << error.toStdString();
    ASSERT_TRUE(AppendToFile(path("mounted/line/record.jsonl"), "two\n", &error)) << error.toStdString();
    EXPECT_EQ(readTestFile(path("share/line/record.jsonl")), "one\ntwo\n");
}

// Another user's named pipe at the record's name, which this user may write
// but not read: its open would wait for a reader for ever.
TEST_F(PlainFileTest, AnotherUsersPipeAtTheNameIsRefusedAtOnce)
{
    ASSERT_TRUE(QDir().mkpath(path("shared")));
    ASSERT_EQ(::chmod(QFile::encodeName(path("shared")).constData(), 01777), 0);
    LetOtherUsersReach(path("shared"));
    const QByteArray pipe = QFile::encodeName(path("shared/record.jsonl"));
    const std::optional<bool> planted = AsOtherUser([&] { return ::mkfifo(pipe.constData(), 0622) == 0; });
    if (!planted)
        GTEST_SKIP() << "only the superuser can act as another user here";
    ASSERT_TRUE(*planted);
    QString error;
    const std::optional<bool> appended = appendWithin(path("shared/record.jsonl"), &error);
    ASSERT_TRUE(appended.has_value()) << "the append hangs on another user's pipe";
    EXPECT_FALSE(*appended);
    EXPECT_TRUE(error.contains(QLatin1String("a named pipe"))) << error.toStdString();
}

// A lock that another program keeps on the record does not keep the job's
// end waiting: the line is refused after a few seconds, and said so.
TEST_F(PlainFileTest, AnAppendGivesUpOnALockThatIsNeverReleased)
{
    writeTestFile(path("record.jsonl"), "earlier\n");
    const int holder = ::open(QFile::encodeName(path("record.jsonl")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    QString error;
    const std::optional<bool> appended =
        appendWithin(path("record.jsonl"), &error, AppendLockPatienceMs / 1000 + 5);
    ::close(holder);
    ASSERT_TRUE(appended.has_value()) << "the append hangs on the lock";
    EXPECT_FALSE(*appended);
    EXPECT_EQ(error, AppendLockedText(path("record.jsonl")));
    EXPECT_EQ(readTestFile(path("record.jsonl")), "earlier\n");
}

TEST_F(PlainFileTest, ReadingPastTheEndIsAnError)
{
    writeTestFile(path("short"), "abc");
    PlainFile file;
    ASSERT_TRUE(file.open(path("short"), PlainFile::Mode::Read));
    char buffer[8];
    // Three bytes are there and eight are asked for. A short read counts as a failure here and not
    // as a smaller success.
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
    // By default SIGXFSZ ends the process; once it is ignored, the write fails with an error
    // instead. An ordinary process cannot raise its hard limit, so the call below fails if that
    // was already finite.
    const rlimit limit = {4096, RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    PlainFile file;
    ASSERT_TRUE(file.open(path("big"), PlainFile::Mode::CreateOrTruncate));
    const QByteArray bytes(8192, 'x');
    // The request is twice the limit. The system may accept the first 4096 bytes and refuse only
    // the next write, so a partial write must be followed up for the error to appear.
    EXPECT_FALSE(file.write(bytes.constData(), bytes.size()));
    EXPECT_EQ(file.errorText(), QStringLiteral("Disk full while accessing %1.").arg(path("big")));
}

TEST_F(PlainFileTest, TimesAreCarriedOverToTheNanosecond)
{
    writeTestFile(path("times"), "t");
    PlainFile file;
    ASSERT_TRUE(file.open(path("times"), PlainFile::Mode::Read));
    // The fractions use all nine digits, so rounding shows: microsecond precision would turn
    // 123456789 into 123456000. The file system must store nanoseconds as well.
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
    // Two paths are involved, and the error must name the missing source, not the destination.
    EXPECT_FALSE(RenameFile(path("absent.gz"), path("absent"), &error));
    EXPECT_EQ(error, QStringLiteral("%1 was not found.").arg(path("absent.gz")));

    writeTestFile(path("from"), "new");
    writeTestFile(path("to"), "old");
    // Renaming onto an existing file replaces it, and the error argument may be left out.
    EXPECT_TRUE(RenameFile(path("from"), path("to")));
    EXPECT_EQ(readTestFile(path("to")), "new");
}

} // namespace
