// What quorvell-cli must never do to a script: wait without bound, call a
// failure of the machine a wrong option, or reach a terminal through the
// registration of a board that died. (Hostile files: files_test.cpp.)

#include "tests/e2e/clirunner.h"

#include "platform/portclaim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

TEST_F(EndToEndTest, WaitsAreBoundedAndRefusedBeyondTheBound)
{
    const QString port = path(QStringLiteral("no-such-tty"));
    struct Case
    {
        QStringList arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--boot-wait", "2147484"}, "--boot-wait takes a number of seconds from 0 to 86400"},
        {{"--boot-wait", "86401"}, "--boot-wait takes a number of seconds from 0 to 86400"},
        {{"--boot-wait", "-1"}, "--boot-wait takes a number of seconds from 0 to 86400"},
        {{"--silence-limit", "99999999999"}, "--silence-limit takes a number of seconds from 0 to 86400"},
        {{"--silence-limit", "soon"}, "--silence-limit takes a number of seconds from 0 to 86400"},
        {{"--job-limit", "86401"}, "--job-limit takes a number of seconds from 0 to 86400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CliResult run = runCli(QStringList(c.arguments) << "--port" << port << "--mode"
                                                              << "erase"
                                                              << "--section"
                                                              << "Logo");
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }
    // The bound itself is accepted: the job gets as far as the port.
    const CliResult run = runCli({"--boot-wait", "86400", "--silence-limit", "0", "--job-limit", "86400",
                                  "--port", port, "--mode", "erase", "--section", "Logo"});
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
}

// A board that keeps reporting progress and never goes on is never silent,
// so no silence limit ends its job: the job limit does, with a time-out.
TEST_F(EndToEndTest, ABoardThatReportsWithoutEndIsEndedByTheJobLimit)
{
    startBoard(QStringLiteral("TQ664"), {QStringLiteral("chatter@erase")});
    const CliResult run = runCli({"--port", device(), "--chip", "TQ664", "--mode", "erase", "--section",
                                  Logo.name, "--silence-limit", "1", "--job-limit", "3"});
    EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(
        "The board's job has taken 3 s, the longest a job on this section may take (--job-limit).")))
        << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String("--silence-limit)"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String("Mission completed")));
}

// In the stages the window's watchdog leaves to its operator, a board that
// dies ends the job after the silence limit with a time-out.
struct SilenceCase
{
    const char* fault;
    const char* mode;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const SilenceCase& c)
{
    return out << c.fault;
}

class BoardDiesUnwatched : public EndToEndTest, public ::testing::WithParamInterface<SilenceCase>
{
};

TEST_P(BoardDiesUnwatched, EndsAfterTheSilenceLimit)
{
    const SilenceCase& c = GetParam();
    startBoard(QStringLiteral("TQ664"), {QLatin1String(c.fault)});
    const QString file = writeFile(QStringLiteral("image.bin"), randomBytes(20000, 12));
    const CliResult run = runCli({"--port", device(), "--chip", "TQ664", "--mode", c.mode, "--section",
                                  Logo.name, "--file", file, "--silence-limit", "2"});
    EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("The board has sent nothing for 2 s (--silence-limit)")))
        << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String("Mission completed")));
}

INSTANTIATE_TEST_SUITE_P(Stalls, BoardDiesUnwatched,
                         ::testing::Values(
                             // After the image was sent, while the board decompresses ('K').
                             SilenceCase{"stall@decompress:60000", "download", "Time Out(75),please check:"},
                             // While erasing ('H').
                             SilenceCase{"stall@erase:60000", "erase", "Time Out(72),please check:"}));

TEST_F(EndToEndTest, ADumpFileThatCannotBeCreatedAfterThePortOpenedIsAJobFailure)
{
    startBoard(QStringLiteral("TQ205"));
    const QString output = path(QStringLiteral("missing-folder/dump.bin"));
    const CliResult run = runCli(
        {"--port", device(), "--chip", "TQ205", "--mode", "dump", "--section", Logo.name, "--file", output});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(output)) << run.err.toStdString();
}

TEST_F(EndToEndTest, AnImageThatCannotBeWrittenIsAJobFailure)
{
    // The disk takes no more than 4096 bytes per file: the image is checked
    // and accepted, then its preparation fails as on a full disk.
    const QString file = writeFile(QStringLiteral("image.bin"), randomBytes(20000, 13));
    QProcess cli;
    cli.setChildProcessModifier([] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    cli.start(QStringLiteral(QUORVELL_CLI_PROGRAM),
              {"--config", configPath(), "--port", path(QStringLiteral("no-such-tty")), "--mode", "download",
               "--section", Logo.name, "--file", file});
    ASSERT_TRUE(cli.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_EQ(cli.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("Disk full"))) << err.toStdString();
}

TEST_F(EndToEndTest, AKilledBoardLeavesNoPortBehind)
{
    // COM98 lies outside the fixed device scheme: only a registration can
    // give it a device.
    QProcess board;
    const auto stopBoard = qScopeGuard([&] {
        board.kill();
        board.waitForFinished();
    });
    board.start(QStringLiteral(QUORVELL_SIM_PROGRAM),
                {"--com", "98", "--fast", "--flash", path(QStringLiteral("sim-flash.bin"))});
    ASSERT_TRUE(board.waitForStarted());
    ASSERT_TRUE(board.waitForReadyRead(10000));
    const QString boardDevice = QString::fromLocal8Bit(board.readLine().trimmed());
    ASSERT_TRUE(boardDevice.startsWith(QLatin1String("/dev/"))) << boardDevice.toStdString();
    // The registration follows the device line; wait until it is visible.
    QElapsedTimer clock;
    clock.start();
    CliResult listed;
    do {
        listed = runCli({"--list-ports"});
        ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    } while (!listed.out.contains(QStringLiteral("COM98\t%1").arg(boardDevice)) && clock.elapsed() < 10000);
    ASSERT_TRUE(listed.out.contains(QStringLiteral("COM98\t%1").arg(boardDevice)))
        << listed.out.toStdString();

    ::kill(pid_t(board.processId()), SIGKILL);
    ASSERT_TRUE(board.waitForFinished());

    listed = runCli({"--list-ports"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_FALSE(listed.out.contains(QLatin1String("COM98")));
    const CliResult run = runCli({"--port", "COM98", "--mode", "erase", "--section", "Logo"});
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("COM98 has no device"))) << run.err.toStdString();
}

// One device under two names (a by-id link and the device itself) is one
// port: while a job runs on it, a second job, whichever name it uses, is
// refused as "in use" before it touches the line, and the first job goes on
// undisturbed.
TEST_F(EndToEndTest, APortIsRefusedUnderEveryNameWhileAJobHoldsIt)
{
    BoardSetup board;
    board.paced = true; // so that the first job lasts
    board.initTimeMs = 20;
    startBoard(board);
    const QString link = path(QStringLiteral("usb-Quorvell_Board-if00-port0"));
    ASSERT_TRUE(QFile::link(device(), link));
    const QString image = writeFile(QStringLiteral("image.bin"), randomBytes(int(Logo.size), 41));

    CliResult second;
    qint64 firstPid = 0;
    const CliResult first =
        runCli({"--port", device(), "--mode", "download", "--section", Logo.name, "--file", image},
               [&](QProcess& cli) {
                   if (firstPid != 0 || boardBytesReceived() == 0)
                       return;
                   firstPid = cli.processId();
                   second = runCli({"--port", link, "--mode", "erase", "--section", Logo.name});
               });
    ASSERT_NE(firstPid, 0);
    EXPECT_EQ(second.exitCode, 3) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(
        QStringLiteral("it is in use by another job of this tool (process %1)").arg(firstPid)))
        << second.err.toStdString();
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
    EXPECT_EQ(flash(Logo.start, Logo.size), readTestFile(image));
}

// Another program that holds the port with a lock of its own is seen; a
// lock file that a killed job left behind is not: it is taken over and
// removed with the job's end.
TEST_F(EndToEndTest, AnotherProgramsLockRefusesThePortAndAStaleLockFileDoesNot)
{
    startBoard(BoardSetup{});
    const QString lockFile = PortClaim::lockFilePath(device());
    ASSERT_FALSE(lockFile.isEmpty());
    {
        const int held = ::open(QFile::encodeName(device()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(held, 0);
        const auto closeIt = qScopeGuard([&] { ::close(held); });
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        const CliResult run = runCli({"--port", device(), "--mode", "erase", "--section", Logo.name});
        EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String("it is in use by another program, which has locked it.")))
            << run.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(lockFile)) << "the refused job leaves no lock file";

    QProcess killed;
    killed.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(killed.waitForStarted());
    const qint64 deadPid = killed.processId();
    killed.kill();
    killed.waitForFinished();
    writeTestFile(lockFile, QByteArray::number(deadPid) + '\n');
    const auto removeIt = qScopeGuard([&] { QFile::remove(lockFile); });
    const CliResult run = runCli({"--port", device(), "--mode", "erase", "--section", Logo.name});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
    EXPECT_FALSE(QFile::exists(lockFile));
}
