#pragma once

#include "sim/simboard.h"
#include "support/testfiles.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// What a run of quorvell-cli left behind.
struct CliResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A simulated board in this process and quorvell-cli as a child process,
// both working in a temporary directory of the test.
class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a board with the chip of that Chip Type name; faults in the
    // board's command-line form ("error:N", "stall@dump:60000").
    void startBoard(const QString& chip, const QStringList& faults = {});
    QString device() const;

    // Runs quorvell-cli with arguments (plus a configuration with a short
    // InitTimeMS, unless the arguments name one). while, when given, is
    // called every few milliseconds while the program runs.
    CliResult runCli(QStringList arguments, const std::function<void(QProcess&)>& whileRunning = {});

    // The next job the board finished, failing the test when none did.
    SimJobResult boardJob();

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray flash(std::uint32_t start, std::uint32_t size) const;
    void writeFlash(const QByteArray& bytes);
    QString writeFile(const QString& name, const QByteArray& bytes);

public:
    static QByteArray randomBytes(int size, std::uint32_t seed);

protected:
    QString flashPath() const { return path(QStringLiteral("flash.bin")); }
    QString configPath() const { return path(QStringLiteral("quick.ini")); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SimBoard> m_board;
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
