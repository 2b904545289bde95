/*
 * Runs quorvell-cli as a child process against simulated boards that live in the test's own
 * process. A test starts a board, passes the board's device path to the program, waits for the
 * program to end and then asks the board for its job and its flash contents. Boards sit in slots
 * by index, each with a flash file of its own. While they run, their callbacks add deviations and
 * flash copies to lists shared under one mutex. TearDown fails the test if any deviation has not
 * been taken by then.
 */
#include "tests/e2e/clirunner.h"

#include "config/configfile.h"
#include "sim/simfaults.h"
#include "sim/simprotocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>

namespace {

// Limits one run of the program, so that a hang fails its test and does not block the whole suite.
constexpr int CliTimeoutMs = 120000;

} // namespace

void EndToEndTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    // The built-in configuration with a short pause after the DRAM program
    // starts, so that jobs run quickly.
    QByteArray text = DefaultConfigText();
    text.replace("InitTimeMS=500", "InitTimeMS=20");
    writeFile(QStringLiteral("quick.ini"), text);
}

void EndToEndTest::TearDown()
{
    // A test that expects deviations must take them itself; taking empties the list, so this check
    // then passes.
    EXPECT_EQ(takeBoardDeviations(), QStringList()) << "the board saw the host deviate";
}

void EndToEndTest::startBoard(const QString& chip, const QStringList& faults)
{
    BoardSetup setup;
    setup.chip = chip;
    setup.faults = faults;
    startBoard(setup);
}

void EndToEndTest::startBoard(const BoardSetup& setup)
{
    startBoardAt(0, setup);
}

void EndToEndTest::startBoardAt(int index, const BoardSetup& setup)
{
    SimOptions options;
    // The board's own chip table, so that a host whose catalogue is wrong
    // meets a board that disagrees.
    const SimChip* chip = SimChipByName(setup.chip.toStdString());
    // An ASSERT here leaves only this method, not the test that called it.
    ASSERT_TRUE(chip) << setup.chip.toStdString();
    options.chipCode = chip->code;
    options.xtalKHz = setup.xtalKHz;
    options.flashIf = setup.flashIf;
    options.memType = setup.memType;
    options.memSize = setup.memSize;
    options.sdramMode = setup.sdramMode;
    options.imageFile = setup.imageFile.toStdString();
    options.flashPath = flashPath(index).toStdString();
    options.fast = !setup.paced;
    options.initTimeMs = setup.initTimeMs;
    options.restartAfterMs = setup.restartAfterMs;
    options.signIntervalMs = 20;
    options.settleMs = 100;
    // Longer than the host's watchdog: a board that gives up returns to its
    // boot ROM, whose signs of life a host still receiving a dump would take
    // for data.
    options.hostTimeoutMs = 30000;
    // A fault that cannot be parsed stops the start with the parser's message; otherwise the test
    // would run against a board without that fault.
    for (const QString& text : setup.faults) {
        std::string error;
        const std::optional<SimFault> fault = ParseSimFault(text.toStdString(), &error);
        ASSERT_TRUE(fault) << error;
        options.faults.push_back(*fault);
    }
    // The index is captured by value because the callback runs long after this call has returned.
    // Board 0 gets no prefix: its reports read "job 1: ...", those of board 2 "board 2: job 1:
    // ...".
    options.onDeviation = [this, index](int job, const std::string& text) {
        std::lock_guard lock(m_deviationsMutex);
        const QString board = index == 0 ? QString() : QStringLiteral("board %1: ").arg(index);
        m_deviations << board + QStringLiteral("job %1: %2").arg(job).arg(QString::fromStdString(text));
    };
    // A later job can change the flash file, so each job's result is copied aside, for job 2 to a
    // name ending in ".job2". QFile::copy does not overwrite, hence the removal before it.
    if (setup.keepFlashOfEachJob) {
        options.onJobEnd = [this, index](const SimJobResult& job) {
            const QString copy = flashPath(index) + QStringLiteral(".job%1").arg(job.jobNumber);
            QFile::remove(copy);
            QFile::copy(flashPath(index), copy);
            std::lock_guard lock(m_deviationsMutex);
            m_snapshots.push_back(
                {index, job.jobNumber, job.outcome == SimJobResult::Outcome::Completed, copy});
        };
    }
    // Boards may start in any order. Starting index 2 first makes three slots and leaves 0 and 1
    // null, which is why takeBoardDeviations tests each pointer.
    if (int(m_boards.size()) <= index)
        m_boards.resize(std::size_t(index) + 1);
    // A test may start a board in the same slot again. The assignment destroys the earlier one
    // before the new board starts.
    m_boards[std::size_t(index)] = std::make_unique<SimBoard>(options);
    std::string error;
    ASSERT_TRUE(m_boards[std::size_t(index)]->start(&error)) << error;
}

QStringList EndToEndTest::takeBoardDeviations()
{
    // The boards stop before the list is read, so that late reports are included. The lock comes
    // after that, because a board in the middle of a report needs the same mutex to finish it.
    for (const auto& board : m_boards) {
        if (board)
            board->stop();
    }
    std::lock_guard lock(m_deviationsMutex);
    return std::exchange(m_deviations, {});
}

QString EndToEndTest::device(int index) const
{
    return QString::fromStdString(m_boards.at(std::size_t(index))->devicePath());
}

CliResult EndToEndTest::runCli(QStringList arguments, const std::function<void(QProcess&)>& whileRunning)
{
    // Only a separate "--config" argument counts as the test's own choice. Written as
    // "--config=file" it would not be found, and a second one would be added.
    if (!arguments.contains(QStringLiteral("--config")))
        arguments << QStringLiteral("--config") << configPath();
    return runProgram(QStringLiteral(QUORVELL_CLI_PROGRAM), arguments, whileRunning);
}

CliResult EndToEndTest::runCliWithRawLastArgument(QStringList arguments, const QByteArray& last)
{
    if (!arguments.contains(QStringLiteral("--config")))
        arguments << QStringLiteral("--config") << configPath();
    // A shell reads the bytes from a file and passes them on unchanged.
    const QString bytesFile = writeFile(QStringLiteral("raw-argument"), last);
    // The shell takes the bytes file as $0 and the program with its arguments as "$@". exec puts
    // the program in the shell's place, so the exit code is the program's own. The command
    // substitution drops newlines at the end of the bytes, and an argument cannot hold a zero
    // byte.
    return runProgram(
        QStringLiteral("/bin/sh"),
        QStringList{"-c", "exec \"$@\" \"$(cat \"$0\")\"", bytesFile, QStringLiteral(QUORVELL_CLI_PROGRAM)} +
            arguments,
        {});
}

CliResult EndToEndTest::runProgram(const QString& program, const QStringList& arguments,
                                   const std::function<void(QProcess&)>& whileRunning)
{
    QProcess cli;
    // A negative limit means none. The modifier runs in the child just before the program is
    // loaded. Going over the limit would normally kill the process with SIGXFSZ; ignored, which
    // lasts across exec, the write fails with an error that the program can report.
    if (cliFileSizeLimit >= 0) {
        const rlim_t bytes = rlim_t(cliFileSizeLimit);
        cli.setChildProcessModifier([bytes] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    cli.start(program, arguments);
    EXPECT_TRUE(cli.waitForStarted());
    // Null and empty differ here: an empty input closes the channel at once, so the program reads
    // end of file, while a null one leaves it open.
    if (!cliInput.isNull()) {
        cli.write(cliInput);
        cli.closeWriteChannel();
    }
    QElapsedTimer clock;
    clock.start();
    // Waiting in slices of 20 ms lets the callback act on the running program and keeps the time
    // limit checked.
    while (!cli.waitForFinished(20)) {
        if (whileRunning)
            whileRunning(cli);
        if (clock.elapsed() > CliTimeoutMs) {
            cli.kill();
            // After the kill, this second wait collects the process, so that the exit status and
            // output below are final.
            cli.waitForFinished();
            ADD_FAILURE() << "quorvell-cli did not end";
            break;
        }
    }
    CliResult result;
    // A crash or a kill gives -1, since QProcess has a meaningful exit code only for a normal
    // exit.
    result.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    result.out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(cli.readAllStandardError());
    return result;
}

bool EndToEndTest::boardRunning(int index) const
{
    return m_boards.at(std::size_t(index))->running();
}

SimJobResult EndToEndTest::boardJob(int index)
{
    const std::optional<SimJobResult> job =
        m_boards.at(std::size_t(index))->waitForJob(std::chrono::seconds(20));
    // ASSERT cannot be used in a function that returns a value. The failure is recorded and the
    // test goes on with an empty result.
    if (!job) {
        ADD_FAILURE() << "the board finished no job";
        return SimJobResult{};
    }
    return *job;
}

std::vector<FlashSnapshot> EndToEndTest::flashSnapshots() const
{
    // The copy is made under the lock, so the caller can read it while boards are still adding to
    // the list.
    std::lock_guard lock(m_deviationsMutex);
    return m_snapshots;
}

std::uint64_t EndToEndTest::boardBytesReceived(int index) const
{
    return m_boards.at(std::size_t(index))->bytesReceived();
}

QByteArray EndToEndTest::flash(std::uint32_t start, std::uint32_t size, int index) const
{
    // mid() stops at the end of the file, so a flash file that is too short gives fewer bytes than
    // asked for and fails a comparison.
    return readTestFile(flashPath(index)).mid(qsizetype(start), qsizetype(size));
}

void EndToEndTest::writeFlash(const QByteArray& bytes)
{
    writeFile(QStringLiteral("flash.bin"), bytes);
}

QString EndToEndTest::writeFile(const QString& name, const QByteArray& bytes)
{
    writeTestFile(path(name), bytes);
    return path(name);
}

QByteArray EndToEndTest::randomBytes(int size, std::uint32_t seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform and a failure can be repeated.
    std::mt19937 generator(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

void EndToEndTest::makeOld(const QString& path)
{
    // Access and modification time, in that order, both set to the same moment years in the past.
    const timespec times[2] = {{1300000000, 0}, {1300000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}
