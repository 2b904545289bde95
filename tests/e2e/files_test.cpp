// Files and records that never lie, through the real quorvell-cli: hostile
// download files and dump targets are refused before the port, a dump
// replaces its file only with a whole section, a damaged configuration block
// is never taken for none, names reach the system unchanged, and a record
// that the disk does not take leaves no fragment.

#include "tests/e2e/clirunner.h"

#include "config/blockformat.h"
#include "platform/fileerror.h"
#include "platform/profilestore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct HostileCase
{
    const char* what;
    const char* mode;
    QString file;
    QString message; // the refusal names the file
};

// The names in folder that start with prefix, as the system's bytes.
QList<QByteArray> namesStartingWith(const QString& folder, const QByteArray& prefix)
{
    QList<QByteArray> names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(prefix))
            names << name;
    }
    ::closedir(dir);
    return names;
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST_F(EndToEndTest, HostileDownloadFilesAndDumpTargetsAreRefusedBeforeThePort)
{
    const QString fifo = path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString empty = writeFile(QStringLiteral("empty.bin"), QByteArray());
    const QString emptyLink = path(QStringLiteral("empty-link"));
    ASSERT_TRUE(QFile::link(empty, emptyLink));
    const QString procLink = path(QStringLiteral("proc-link"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/status"), procLink));
    const QString folder = path(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString dangling = path(QStringLiteral("dangling.bin"));
    const QString nowhere = path(QStringLiteral("nowhere.bin"));
    ASSERT_TRUE(QFile::link(nowhere, dangling));
    // A 2 GiB file that holds no data: too long, and refused without reading it.
    const QString huge = path(QStringLiteral("huge.bin"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(2) << 30));
    }
    QByteArray whole(Logo.start, 'w');
    whole.replace(0, 4, QByteArray("\xaa\x55\xaa\x55", 4));
    const QString beforeSection = writeFile(QStringLiteral("whole.bin"), whole);
    const QString escape = path(QStringLiteral("a\x1b[2Jb.bin"));

    const HostileCase cases[] = {
        {"empty file", "download", empty, QStringLiteral("%1 is empty").arg(empty)},
        {"link to an empty file", "download", emptyLink, QStringLiteral("%1 is empty").arg(emptyLink)},
        {"file of the system", "download", QStringLiteral("/proc/self/status"),
         QStringLiteral("/proc/self/status does not read as the 0 bytes its size gives")},
        {"link to a file of the system", "download", procLink,
         QStringLiteral("%1 does not read as the 0 bytes its size gives").arg(procLink)},
        {"device", "download", QStringLiteral("/dev/zero"),
         QStringLiteral("/dev/zero is not a regular file: it is a character device.")},
        {"endless device", "download", QStringLiteral("/dev/urandom"),
         QStringLiteral("/dev/urandom is not a regular file: it is a character device.")},
        {"named pipe", "download", fifo,
         QStringLiteral("%1 is not a regular file: it is a named pipe").arg(fifo)},
        {"directory", "download", folder,
         QStringLiteral("%1 is not a regular file: it is a directory.").arg(folder)},
        {"too long, by far", "download", huge,
         QStringLiteral("File length out of the segment size! %1 is 2147483648 bytes long; section \"Logo\" "
                        "holds 32768 bytes.")
             .arg(huge)},
        {"whole image that ends where the section starts", "download", beforeSection,
         QStringLiteral("%1 is a whole flash image that ends before the selected section")
             .arg(beforeSection)},
        {"escape sequence in the name", "download", escape,
         QStringLiteral("%1 was not found.").arg(path(QStringLiteral("a\\x1B[2Jb.bin")))},
        {"dump into a named pipe", "dump", fifo,
         QStringLiteral("%1 is not a regular file: it is a named pipe").arg(fifo)},
        {"dump into a device", "dump", QStringLiteral("/dev/null"),
         QStringLiteral("/dev/null is not a regular file: it is a character device.")},
        {"dump into a directory", "dump", folder,
         QStringLiteral("%1 is not a regular file: it is a directory.").arg(folder)},
        {"dump through a link that leads nowhere", "dump", dangling,
         QStringLiteral("%1 is a link to a file that does not exist.").arg(dangling)},
    };
    const QString port = path(QStringLiteral("no-such-tty"));
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // With a record, so that nothing is read of the file before the checks.
        const CliResult run = runCli({"--port", port, "--mode", QLatin1String(c.mode), "--section", Logo.name,
                                      "--file", c.file, "--record", path(QStringLiteral("units.jsonl"))});
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QLatin1Char('\x1b'))) << "no escape sequence reaches the terminal";
    }
    EXPECT_FALSE(QFileInfo::exists(nowhere)) << "a dangling link's target is never created";
    EXPECT_TRUE(partFiles(path(QString())).isEmpty());
}

TEST_F(EndToEndTest, NamesThatAreNotUtf8AreRefusedNeverTakenForOthers)
{
    // A Latin-1 name: the bytes "caf\xe9.bin".
    const QByteArray latin1 = QFile::encodeName(path(QString())) + "/caf\xe9.bin";
    {
        // The file itself is created through the system's bytes.
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "image", 5), 5);
        ::close(fd);
    }
    const QString port = path(QStringLiteral("no-such-tty"));
    for (const char* mode : {"download", "dump"}) {
        SCOPED_TRACE(mode);
        const CliResult run = runCliWithRawLastArgument(
            {"--port", port, "--mode", QLatin1String(mode), "--section", Logo.name, "--file"}, latin1);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String("is not valid text in this system's encoding (UTF-8)")))
            << run.err.toStdString();
    }
    // Nothing was written under another name: the folder holds the one
    // file, as the system names it.
    EXPECT_EQ(namesStartingWith(path(QString()), "caf"), QList<QByteArray>{"caf\xe9.bin"});
    // Qt cannot name the file to remove it with the folder; the system can.
    EXPECT_EQ(::unlink(latin1.constData()), 0);
}

// A dump over an existing file: the file stays as it was until the section
// is whole, whatever the board does; then it is replaced (through a link,
// the file the link leads to).
TEST_F(EndToEndTest, ADumpKeepsTheEarlierFileUntilTheSectionIsWhole)
{
    const QByteArray earlier("an earlier dump that must survive");
    const QString output = writeFile(QStringLiteral("dump.bin"), earlier);
    const QString link = path(QStringLiteral("latest.bin"));
    ASSERT_TRUE(QFile::link(output, link));

    // A board that never answers.
    startBoard(QStringLiteral("TQ205"), {QStringLiteral("silent")});
    CliResult run = runCli({"--port", device(), "--chip", "TQ205", "--mode", "dump", "--section", Logo.name,
                            "--file", link, "--boot-wait", "1"});
    EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
    EXPECT_EQ(readTestFile(output), earlier);
    EXPECT_TRUE(partFiles(path(QString())).isEmpty());
    EXPECT_EQ(takeBoardDeviations(), QStringList());

    // A board that answers: the section replaces the file, the link stays.
    const QByteArray contents = randomBytes(0x200000, 21);
    writeFlash(contents);
    startBoard(QStringLiteral("TQ205"));
    run = runCli({"--port", device(), "--chip", "TQ205", "--mode", "dump", "--section", Logo.name, "--file",
                  link, "--record", path(QStringLiteral("units.jsonl"))});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    const QByteArray section = contents.mid(Logo.start, Logo.size);
    EXPECT_EQ(readTestFile(output), section);
    EXPECT_TRUE(partFiles(path(QString())).isEmpty());
    // The record describes the bytes that were kept.
    const QJsonObject file = QJsonDocument::fromJson(readTestFile(path(QStringLiteral("units.jsonl"))))
                                 .object()
                                 .value(QLatin1String("file"))
                                 .toObject();
    EXPECT_EQ(file.value(QLatin1String("size")).toInteger(), section.size());
    EXPECT_EQ(file.value(QLatin1String("sha256")).toString(), sha256Hex(section));
}

TEST_F(EndToEndTest, ADamagedConfigurationBlockIsRefusedNamingTheDamage)
{
    // A configured program whose block pins settings, one bit of it flipped.
    const QByteArray program = QByteArray("\x7f"
                                          "ELF",
                                          4) +
                               QByteArray(4092, 'P');
    const QByteArray text =
        "[Main]\r\nSegNumber=1\r\nSeg0=Only\r\n[Only]\r\nStartAddr=0x0\r\nSegSize=0x10\r\n"
        "[Config]\r\nVerify=1\r\nWorkMode=2\r\n";
    std::string block;
    ASSERT_TRUE(ConfigBlock::MakeBlock(text.toStdString(), std::uint64_t(program.size()), &block));
    QByteArray flipped = program + QByteArray::fromStdString(block);
    flipped[program.size() + 5] = char(flipped[program.size() + 5] ^ 0x04);
    const QString damaged = writeFile(QStringLiteral("damaged-program"), flipped);

    // A trailer that gives a text of about 3 GiB, in a sparse file.
    const QString oversized = path(QStringLiteral("oversized-program"));
    {
        QFile file(oversized);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(program), program.size());
        ASSERT_TRUE(file.resize(qint64(3) << 30));
        ASSERT_TRUE(file.seek(file.size()));
        const char trailer[8] = {0, 0, 0, 0, 0x10, 0, 0, 0}; // checksum, start offset 16
        ASSERT_EQ(file.write(trailer, 8), 8);
    }

    // A real program, whose headers tell where its image ends, with one
    // changed byte in the block's start.
    QByteArray real = readTestFile(QStringLiteral(QUORVELL_CLI_PROGRAM));
    ASSERT_TRUE(ConfigBlock::MakeBlock(text.toStdString(), std::uint64_t(real.size()), &block));
    real += QByteArray::fromStdString(block);
    real[real.size() - 2] = char(real[real.size() - 2] ^ 0x20);
    const QString trailer = writeFile(QStringLiteral("trailer-program"), real);

    struct Case
    {
        QString program;
        QString why;
    };
    const Case cases[] = {
        {damaged, QStringLiteral("its text does not match its check value")},
        {oversized, QStringLiteral("its trailer gives a text of 3221225456 bytes")},
        {trailer, QStringLiteral("bytes follow the program's own image, but their trailer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        for (const QStringList& arguments :
             {QStringList{"--mode", "erase", "--section", "0", "--port", path(QStringLiteral("no-such-tty"))},
              QStringList{"--list-sections"}}) {
            const CliResult run = runCli(QStringList(arguments) << "--config" << c.program);
            EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(
                QStringLiteral("The configuration block of %1 is damaged: %2").arg(c.program, c.why)))
                << run.err.toStdString();
            EXPECT_TRUE(run.out.isEmpty()) << "nothing is listed from a stand-in configuration";
        }
    }
}

TEST_F(EndToEndTest, AWholeImageSaysWhichRangeItGave)
{
    QByteArray image = randomBytes(0x140000, 22);
    image.replace(0, 4, QByteArray("\xaa\x55\xaa\x55", 4));
    const QString file = writeFile(QStringLiteral("whole.bin"), image);
    startBoard(QStringLiteral("TQ205"));
    const CliResult run = runCli({"--port", device(), "--chip", "TQ205", "--mode", "download", "--section",
                                  Logo.name, "--file", file, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
    EXPECT_TRUE(run.err.contains(QStringLiteral("%1 is a whole flash image: bytes 0x00130000-0x00137FFF "
                                                "(32768 bytes) are taken for \"Logo\".")
                                     .arg(file)))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(", read as a whole flash image: 0x00130000-0x00137FFF taken")))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("\"wholeImage\":\"0x00130000-0x00137FFF\"")))
        << run.out.toStdString();
}

// A disk that takes only part of the record's line: the part is cut back,
// the job's outcome and exit code stay its own, and its summary says the
// record was not written.
TEST_F(EndToEndTest, ARecordOnAFullDiskLeavesNoFragmentAndIsToldInTheSummary)
{
    const QString records = path(QStringLiteral("units.jsonl"));
    const QByteArray earlier = "{\"earlier\":\"" + QByteArray(4000, 'e') + "\"}\n";
    writeTestFile(records, earlier);
    startBoard(QStringLiteral("TQ205"));
    cliFileSizeLimit = earlier.size() + 100;
    const CliResult run = runCli({"--port", device(), "--chip", "TQ205", "--mode", "erase", "--section",
                                  Logo.name, "--record", records, "--json"});
    cliFileSizeLimit = -1;
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
    EXPECT_EQ(readTestFile(records), earlier);
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("The job record was not written: Disk full while accessing %1.").arg(records)))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("; job record not written"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("\"record\":\"failed: Disk full while accessing")))
        << run.out.toStdString();
}

// A configuration text far larger than any block, as a sparse file of
// 64 GiB: refused by its length with exit code 2, nothing allocated.
TEST_F(EndToEndTest, AConfigurationTextLargerThanABlockIsRefused)
{
    const QString huge = path(QStringLiteral("huge.ini"));
    writeTestFile(huge, "[Main]\r\n");
    ASSERT_TRUE(QFile::resize(huge, qint64(64) << 30));
    const CliResult run = runCli({"--list-sections", "--config", huge});
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("%1 is 68719476736 bytes long, more than a configuration can "
                                                "hold (16 MiB).")
                                     .arg(huge)))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
}

// Section names and device paths come from outside: whatever control
// characters they hold reach the terminal as \xNN in every listing, and
// the configuration text keeps only its tabs and line ends.
TEST_F(EndToEndTest, NoListingPassesAControlCharacterToTheTerminal)
{
    const QByteArray evil = "Evil\x1b[31mRed\xc2\x9b"
                            "2J";
    const QString config = writeFile(QStringLiteral("evil.ini"),
                                     "[Main]\r\nSegNumber=1\r\nSeg0=" + evil + "\r\n[" + evil +
                                         "]\r\nStartAddr=0x0\r\nSegSize=0x10\t\r\n;lone\rCR\x7f\r\n");
    const QString device = path(QString::fromUtf8("tty\x1b]0;owned\x07"));
    startBoard(BoardSetup{});
    ASSERT_TRUE(QFile::link(this->device(), device));
    ProfileStore::writeText(QStringLiteral("Ports"), QStringLiteral("COM77"), device);

    const CliResult sections = runCli({"--list-sections", "--config", config});
    const CliResult shown = runCli({"--show-config", "--config", config});
    const CliResult ports = runCli({"--list-ports"});
    for (const CliResult* run : {&sections, &shown, &ports}) {
        EXPECT_EQ(run->exitCode, 0) << run->err.toStdString();
        EXPECT_FALSE(run->out.contains(QChar(0x1b))) << run->out.toStdString();
        EXPECT_FALSE(run->out.contains(QChar(0x9b))) << run->out.toStdString();
        EXPECT_FALSE(run->out.contains(QChar(0x07))) << run->out.toStdString();
    }
    EXPECT_EQ(sections.out, QStringLiteral("0\tEvil\\x1B[31mRed\\x9B2J\t0x00000000\t0x00000010\n"));
    EXPECT_EQ(shown.out.toUtf8(),
              "[Main]\r\nSegNumber=1\r\nSeg0=Evil\\x1B[31mRed\\x9B2J\r\n[Evil\\x1B[31mRed\\x9B2J]"
              "\r\nStartAddr=0x0\r\nSegSize=0x10\t\r\n;lone\\x0DCR\\x7F\r\n");
    EXPECT_TRUE(ports.out.contains(QStringLiteral("COM77\t%1\n").arg(FileError::escapedControls(device))))
        << ports.out.toStdString();
}
