// Boards that misbehave: every failure ends quorvell-cli with the text the
// window would show and an exit code a script can branch on.

#include "tests/e2e/clirunner.h"

#include <QFileInfo>

#include <csignal>

namespace {

struct FaultCase
{
    const char* fault;
    const char* mode;
    int exitCode;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c)
{
    return out << c.fault << " in " << c.mode;
}

const FaultCase FaultCases[] = {
    // No sign of life, or no 'X': nothing is reported, so only the boot wait ends it.
    {"silent", "erase", 4, "Time Out(0),please check:"},
    {"no-x", "erase", 4, "Time Out(0),please check:"},
    {"bad-v-check", "download", 1, "Error: Send data error!"},
    {"bad-w-check", "download", 1, "Error: Send data error!"},
    {"error:N", "download", 1, "Error: Decompress file error"},
    {"error:K", "download", 1, "Error: Not enough memory space to decompress data!"},
    {"error:M@erase", "erase", 1, "Error: flash initialization error or flash memory does not exist!"},
    {"error:M@copy", "dump", 1, "Error: flash initialization error or flash memory does not exist!"},
    {"reject", "download", 1, "Error: Invalid bin file.The hardware version is incorrect."},
    {"vanish@transfer", "download", 1, "has gone"},
    {"vanish@erase", "erase", 1, "has gone"},
    {"vanish@dump", "dump", 1, "has gone"},
};

} // namespace

class BoardFault : public EndToEndTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(BoardFault, EndsWithItsMessageAndExitCode)
{
    const FaultCase& c = GetParam();
    startBoard(QStringLiteral("TQ664"), {QLatin1String(c.fault)});
    const QString file = writeFile(QStringLiteral("image.bin"), randomBytes(20000, 2));

    const CliResult run = runCli({"--port", device(), "--chip", "TQ664", "--mode", c.mode, "--section",
                                  Logo.name, "--file", file, "--boot-wait", "1"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String("Mission completed")));
}

INSTANTIATE_TEST_SUITE_P(Faults, BoardFault, ::testing::ValuesIn(FaultCases));

// A board that stops answering where it must report: the window's
// watchdog, 16 seconds for a 64 KiB section, ends the job with the message
// for the stage. These cases take that long.
struct StallCase
{
    const char* fault;
    const char* mode;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const StallCase& c)
{
    return out << c.fault << " in " << c.mode;
}

class BoardFallsSilent : public EndToEndTest, public ::testing::WithParamInterface<StallCase>
{
};

TEST_P(BoardFallsSilent, EndsWithTheTimeOutMessageOfTheStage)
{
    const StallCase& c = GetParam();
    const QByteArray contents = randomBytes(0x200000, 10);
    writeFlash(contents);
    startBoard(QStringLiteral("TQ205"), {QLatin1String(c.fault)});
    // A dump goes over an earlier file.
    const QString output = writeFile(QStringLiteral("dump.bin"), "an earlier dump");
    const QString input = writeFile(QStringLiteral("image.bin"), randomBytes(3000, 11));

    const CliResult run = runCli({"--port", device(), "--chip", "TQ205", "--mode", c.mode, "--section",
                                  Bootload.name, "--file", QLatin1String(c.mode) == "dump" ? output : input});
    EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String("Mission completed")));
    // A part of the section never stands for the file, nor replaces it.
    EXPECT_EQ(readTestFile(output), QByteArray("an earlier dump"));
    EXPECT_TRUE(partFiles(path(QString())).isEmpty());
}

const StallCase StallCases[] = {
    {"stall@dump:60000", "dump",
     "Time Out(71),please check:\n   1. Cable is connected correctly.\n   2. Target board is power on."},
    // Dropped bytes leave the section short, so the dump never completes.
    {"drop:5:50@dump", "dump", "Time Out(71),please check:"},
    // Every byte the DRAM program says is garbled: the engine hears no
    // command after the switch to 115200 baud.
    {"flip:3:1@header", "download", "(Bootloader is already running)"},
};

INSTANTIATE_TEST_SUITE_P(Stalls, BoardFallsSilent, ::testing::ValuesIn(StallCases));

TEST_F(EndToEndTest, ACancelledDumpLeavesTheFileAsItWas)
{
    const QByteArray contents = randomBytes(0x200000, 6);
    writeFlash(contents);
    startBoard(QStringLiteral("TQ205"), {QStringLiteral("stall@dump:60000")});
    const QString output = path(QStringLiteral("dump.bin"));

    // Ctrl-C once the board has stopped in the middle of the section, as
    // the growth of the dump's temporary file beside its target shows.
    qint64 lastSize = -1;
    int quietRounds = 0;
    bool interrupted = false;
    const CliResult run = runCli({"--port", device(), "--chip", "TQ205", "--mode", "dump", "--section",
                                  Bootload.name, "--file", output},
                                 [&](QProcess& cli) {
                                     const QStringList parts = partFiles(path(QString()));
                                     const qint64 size =
                                         parts.isEmpty() ? 0 : QFileInfo(path(parts.front())).size();
                                     quietRounds = size > 0 && size == lastSize ? quietRounds + 1 : 0;
                                     lastSize = size;
                                     if (!interrupted && quietRounds >= 10) {
                                         ::kill(pid_t(cli.processId()), SIGINT);
                                         interrupted = true;
                                     }
                                 });
    EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(run.err.contains(QLatin1String("Cancel"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("%1 is as it was before the dump.").arg(output)))
        << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(partFiles(path(QString())).isEmpty());
}

// Ctrl-C in the middle of a gang's transfer on lines at their real speed:
// no port sends more of the image, and quorvell-cli ends on the one signal.
// What still reaches a board is what the pseudo-terminal itself holds (one
// output queue) and the line's bytes until the stop has taken effect,
// bounded here by two more queues (0.7 s of line).
// The same holds for a station's loop, whose ports would otherwise wait for
// the next board.
class CtrlCOnAGang : public EndToEndTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(CtrlCOnAGang, StopsEveryPortsImageAtOnce)
{
    const bool loop = GetParam();
    constexpr int Boards = 2;
    constexpr std::uint64_t AfterInterruptLimit = 3 * 4096;
    BoardSetup board;
    board.chip = QStringLiteral("TQ432"); // the shortest DRAM program
    board.paced = true;
    board.initTimeMs = 20; // the quick configuration's pause
    for (int i = 0; i < Boards; ++i)
        startBoardAt(i, board);
    const QString file = writeFile(QStringLiteral("image.bin"), randomBytes(200000, 31));

    QByteArray events;
    std::uint64_t transferFrom[Boards] = {0, 0};
    bool transferring[Boards] = {false, false};
    std::uint64_t atInterrupt[Boards] = {0, 0};
    bool interrupted = false;
    QStringList arguments{"--json",    "--chip",      "TQ432",  "--mode", "download",
                          "--section", MainCode.name, "--file", file};
    for (int i = 0; i < Boards; ++i)
        arguments << "--port" << device(i);
    if (loop)
        arguments << "--loop";
    const CliResult run = runCli(arguments, [&](QProcess& cli) {
        events += cli.readAllStandardOutput();
        bool allFull = true;
        for (int i = 0; i < Boards; ++i) {
            const QByteArray sendData = "\"port\":\"" + device(i).toUtf8() + "\"";
            if (!transferring[i]) {
                for (const QByteArray& line : events.split('\n')) {
                    if (line.contains("\"text\":\"Send data...\"") && line.contains(sendData)) {
                        transferring[i] = true;
                        transferFrom[i] = boardBytesReceived(i);
                    }
                }
            }
            // The image is on its way, with the port's queue and the line full.
            allFull = allFull && transferring[i] && boardBytesReceived(i) > transferFrom[i] + 12000;
        }
        if (!interrupted && allFull) {
            for (int i = 0; i < Boards; ++i)
                atInterrupt[i] = boardBytesReceived(i);
            ::kill(pid_t(cli.processId()), SIGINT);
            interrupted = true;
        }
    });
    ASSERT_TRUE(interrupted) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
    for (int i = 0; i < Boards; ++i) {
        SCOPED_TRACE(i);
        const SimJobResult job = boardJob(i);
        EXPECT_EQ(job.outcome, SimJobResult::Outcome::HostClosed) << job.detail;
        EXPECT_EQ(job.lastPhase, SimPhase::Transfer);
        EXPECT_LE(boardBytesReceived(i) - atInterrupt[i], AfterInterruptLimit)
            << "bytes of the image that reached the board after Ctrl-C";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, CtrlCOnAGang, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "loop" : "once";
                         });
