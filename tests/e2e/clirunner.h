#pragma once

#include "sim/simboard.h"
#include "support/testfiles.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

// Readable failures for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// What a run of quorvell-cli left behind.
struct CliResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// How a test's board is built: the chip by its Chip Type name, the
// crystal and hardware options as list positions, faults in the board's
// command-line form ("error:N", "stall@dump:60000").
struct BoardSetup
{
    QString chip = QStringLiteral("TQ207V");
    std::uint16_t xtalKHz = 27000;
    std::uint8_t flashIf = 0;
    std::uint8_t memType = 0;
    std::uint8_t memSize = 0;
    std::uint8_t sdramMode = 0;
    QString imageFile; // the operator's file, when the board is to check against it
    QStringList faults;
    bool paced = false; // the line at its real speed, and the host held to its pauses
    int initTimeMs = 500;
    int restartAfterMs = 0; // after each job the board restarts as the next board, this much later
    // A copy of the flash is kept after each job (flashSnapshots()): a
    // loop's boards share one flash file, each board's job overwriting the
    // last's.
    bool keepFlashOfEachJob = false;
};

// What a board's flash held when one of its jobs ended.
struct FlashSnapshot
{
    int board = 0; // the board's index
    int job = 0;   // the board's job number, from 1
    bool completed = false;
    QString file;
};

// A simulated board in this process and quorvell-cli as a child process,
// both working in a temporary directory of the test. Every test ends with
// the board having seen no deviation of the host beyond those that the
// test took (and checked) itself.
class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void startBoard(const BoardSetup& setup);
    void startBoard(const QString& chip, const QStringList& faults = {});
    // Further boards for a gang: board index (1, 2, ...) keeps its flash in
    // a file of its own (flashPath(index)).
    void startBoardAt(int index, const BoardSetup& setup);
    QString device(int index = 0) const;
    // Whether the board's program still runs (it ends after a vanish fault).
    bool boardRunning(int index = 0) const;
    // What the board reported about the host since the last call, each as
    // "job N: phase: what"; the board is stopped first, so the list is
    // complete.
    QStringList takeBoardDeviations();

    // Runs quorvell-cli with arguments (plus a configuration with a short
    // InitTimeMS, unless the arguments name one). while, when given, is
    // called every few milliseconds while the program runs.
    CliResult runCli(QStringList arguments, const std::function<void(QProcess&)>& whileRunning = {});
    // The same with the last argument given as the system's bytes, not as
    // text: a file name that is not UTF-8, as a shell passes it.
    CliResult runCliWithRawLastArgument(QStringList arguments, const QByteArray& last);

    // While set (at least 0), quorvell-cli runs with no file of its allowed
    // to grow beyond this many bytes, as on a nearly full disk.
    qint64 cliFileSizeLimit = -1;
    // While set (not null), quorvell-cli reads this on its standard input,
    // which then ends (the boards' labels, one line each).
    QByteArray cliInput;

    // The next job the board finished, failing the test when none did.
    SimJobResult boardJob(int index = 0);
    // Every byte the board has received from the host so far.
    std::uint64_t boardBytesReceived(int index = 0) const;
    // The flash after each job of the boards that keep it, in the order the
    // jobs ended.
    std::vector<FlashSnapshot> flashSnapshots() const;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray flash(std::uint32_t start, std::uint32_t size, int index = 0) const;
    void writeFlash(const QByteArray& bytes);
    QString writeFile(const QString& name, const QByteArray& bytes);

public:
    static QByteArray randomBytes(int size, std::uint32_t seed);
    // Gives the file a modification time long past, so that a gzip header
    // that carries the time of the job instead of the file's shows.
    static void makeOld(const QString& path);

protected:
    CliResult runProgram(const QString& program, const QStringList& arguments,
                         const std::function<void(QProcess&)>& whileRunning);

    QString flashPath(int index = 0) const
    {
        return path(index == 0 ? QStringLiteral("flash.bin") : QStringLiteral("flash-%1.bin").arg(index));
    }
    QString configPath() const { return path(QStringLiteral("quick.ini")); }

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<SimBoard>> m_boards; // by index; empty slots for boards not started
    mutable std::mutex m_deviationsMutex;
    QStringList m_deviations;
    std::vector<FlashSnapshot> m_snapshots; // under m_deviationsMutex
};

// The section table of the built-in configuration, as the tests need it.
struct Section
{
    const char* name;
    std::uint32_t start;
    std::uint32_t size;
};
inline constexpr Section MainCode{"Main Code", 0x00010000, 0x00120000};
inline constexpr Section Logo{"Logo", 0x00130000, 0x00008000};
inline constexpr Section Bootload{"Bootload", 0x00000000, 0x00010000};
