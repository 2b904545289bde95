// quorvell-sim as scripts and the lead's tests run it: the device on the
// first line, the COM registration, summaries, deviations and exit status.
#include "scriptedhost.h"

#include "platform/portdirectory.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The tests search the configuration for the literal COM77, which has to change together with this
// number.
constexpr unsigned ComNumber = 77;

// Looks for the text as raw bytes in the files below XDG_CONFIG_HOME, past any settings cache. A
// file that cannot be opened counts as not containing it.
bool configurationMentions(const QByteArray& text)
{
    QDirIterator files(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            return true;
    }
    return false;
}

// Runs the simulator as a child process. A test calls start() for the device, plays the host's
// part on it, then calls finish(), which collects the output and the exit status. GoogleTest
// builds a new fixture for each test, so no flash file or process is carried from one test to the
// next.
class SimProgram : public ::testing::Test
{
protected:
    // Starts the board and returns its device, read from the first line.
    std::string start(QStringList arguments)
    {
        // The common options go behind the test's own. The short times keep a run brief, and
        // finish() counts on the program ending by itself.
        arguments << QStringLiteral("--fast") << QStringLiteral("--once") << QStringLiteral("--flash")
                  << m_dir.filePath(QStringLiteral("flash.bin")) << QStringLiteral("--settle")
                  << QStringLiteral("100") << QStringLiteral("--timeout") << QStringLiteral("2000")
                  << QStringLiteral("--sign-interval") << QStringLiteral("20");
        m_process.start(QStringLiteral(QUORVELL_SIM_PROGRAM), arguments);
        // An empty string stands for failure, since an ASSERT cannot be used in a function that
        // returns a value. Callers must check it before they open the device.
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(5000))
            return {};
        // Takes only the first line; what follows stays buffered for finish(), so m_stdout does
        // not hold the device line after a start().
        return m_process.readLine().trimmed().toStdString();
    }

    // Standard output is appended but standard error is replaced, so after several runs m_stderr
    // holds the last run's text alone.
    int finish()
    {
        EXPECT_TRUE(m_process.waitForFinished(10000));
        m_stdout += m_process.readAllStandardOutput();
        m_stderr = m_process.readAllStandardError();
        return m_process.exitCode();
    }

    static BootScript erase(std::uint8_t chip) { return JobScript(WorkMode::Erase, 0x20000, 0x1000, chip); }

    // Plays a whole erase from boot to the final reply. A failed ASSERT in here leaves only this
    // helper, and the calling test carries on with its own checks.
    void playErase(ScriptedHost& host, const BootScript& boot)
    {
        ASSERT_TRUE(PlayBoot(host, boot));
        // The number of replies matters: back() is the last frame read, so a board that sent more
        // before its closing 'c', 'O' would fail the check below.
        for (int i = 0; i < 19; ++i)
            host.readFrame();
        EXPECT_EQ(host.frames().back(), (ScriptedHost::Frame{'c', 'O'}));
        host.close();
    }

    // Declared before the process and therefore destroyed after it: QProcess ends a child that
    // still runs before the folder with its flash file is removed.
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

TEST_F(SimProgram, PrintsItsDeviceRegistersItsComNumberAndSummarisesTheJob)
{
    const std::string device = start({QStringLiteral("--com"), QString::number(ComNumber)});
    ASSERT_FALSE(device.empty()) << m_process.readAllStandardError().toStdString();
    // Polled, because another process makes the registration and it need not be visible as soon as
    // the first line is.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return PortDirectory::devicePath(ComNumber) == QString::fromStdString(device); }, 5000));

    ScriptedHost host(device);
    playErase(host, erase(0));

    EXPECT_EQ(finish(), 0) << m_stderr.toStdString();
    EXPECT_TRUE(m_stdout.contains("job 1: Erase of 0x00020000+0x00001000: completed"))
        << m_stdout.toStdString();
    EXPECT_TRUE(m_stderr.isEmpty()) << m_stderr.toStdString();
    // Read from disk: this process's settings cache does not see another
    // process remove the last key (and with it the file).
    EXPECT_FALSE(configurationMentions("COM77"));
}

// A host that opens the number once the device has gone must find nothing:
// the freed name may already be another pseudo-terminal's.
TEST_F(SimProgram, AVanishingBoardGivesUpItsComNumberBeforeItsDevice)
{
    const std::string device = start({QStringLiteral("--com"), QString::number(ComNumber),
                                      QStringLiteral("--fault"), QStringLiteral("vanish@block")});
    ASSERT_FALSE(device.empty()) << m_process.readAllStandardError().toStdString();
    // The number must be seen registered first; otherwise its absence at the end would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return PortDirectory::devicePath(ComNumber) == QString::fromStdString(device); }, 5000));

    ScriptedHost host(device);
    // The board vanishes with half the block in.
    static_cast<void>(PlayBoot(host, erase(0), BootStep::Block));
    ASSERT_TRUE(host.deviceGone(3000));
    // Checked at once, without polling: the device is already gone, so a number still on disk here
    // would have been given up too late.
    EXPECT_FALSE(configurationMentions("COM77"));
    // A fault that was asked for is not a deviation of the host, so the status stays 0.
    EXPECT_EQ(finish(), 0) << m_stderr.toStdString();
}

TEST_F(SimProgram, DeviationsGoToStandardErrorAndFailTheExitStatus)
{
    const std::string device = start({QStringLiteral("--chip"), QStringLiteral("TQ205")});
    ASSERT_FALSE(device.empty());
    ScriptedHost host(device);
    BootScript boot = erase(5);
    // Eight bytes that do not describe this erase. The board reports them, yet still plays the job
    // to its end, as playErase() expects.
    boot.header = {1, 2, 3, 4, 5, 6, 7, 8};
    playErase(host, boot);

    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(m_stderr.startsWith("deviation: job 1: header: the image header is 01 02 03 04"))
        << m_stderr.toStdString();
    // One line end means one deviation; a second one would fail here.
    EXPECT_EQ(m_stderr.count('\n'), 1);
}

TEST_F(SimProgram, HardwareOptionsBuildTheBoardThatTheRecordMustDescribe)
{
    const std::string device =
        start({QStringLiteral("--chip"), QStringLiteral("TQ664"), QStringLiteral("--xtal"),
               QStringLiteral("8 MHz"), QStringLiteral("--flash-if"), QStringLiteral("SPI Flash"),
               QStringLiteral("--mem-type"), QStringLiteral("1"), QStringLiteral("--mem-size"),
               QStringLiteral("256Mbit"), QStringLiteral("--sdram-mode"), QStringLiteral("burst")});
    ASSERT_FALSE(device.empty());
    ScriptedHost host(device);
    // The record repeats the board's options in its own codes: 8 MHz is 8000, SPI Flash is 1 and
    // 256Mbit is 2. Chip code 64 is the TQ664.
    BootScript boot = erase(64);
    boot.bootBaud = 38400;
    boot.params.xtalKHz = 8000;
    boot.params.flashIf = 1;
    boot.params.memType = 1;
    boot.params.memSize = 2;
    boot.params.sdramMode = 0; // full-page: the one option that differs
    playErase(host, boot);

    EXPECT_EQ(finish(), 1);
    // The whole output is compared, so a deviation about any other option would fail the test as
    // well.
    EXPECT_EQ(m_stderr, QByteArray("deviation: job 1: block: the record's SDRAM mode is 0 (full-page), the "
                                   "board's is 1 (burst)\n"));
}

TEST_F(SimProgram, HelpNamesEveryOptionAndFault)
{
    // Started directly, as this run prints no device line; finish() then gets the output from its
    // first byte.
    m_process.start(QStringLiteral(QUORVELL_SIM_PROGRAM), {QStringLiteral("--help")});
    EXPECT_EQ(finish(), 0);
    for (const char* word :
         {"--chip",      "--xtal",       "--flash-if", "--mem-type",  "--mem-size",      "--sdram-mode",
          "--flash",     "--flash-size", "--com",      "--fast",      "--once",          "--image",
          "--init-time", "--fault",      "--timeout",  "--settle",    "--sign-interval", "--stall",
          "--verbose",   "silent",       "no-x",       "bad-v-check", "bad-w-check",     "reject",
          "error:L",     "stall@",       "vanish@",    "flip:",       "drop:",           "data-length",
          "decompress",  "Exit status"})
        EXPECT_TRUE(m_stdout.contains(word)) << word;
}

TEST_F(SimProgram, RefusesBadArguments)
{
    for (const QStringList& arguments :
         {QStringList{"--chip", "TQ999"}, QStringList{"--xtal", "12000"}, QStringList{"--fault", "loud"},
          QStringList{"--com", "0"}, QStringList{"--flash-size", "0"}, QStringList{"--mem-size", "4"},
          QStringList{"--flash-if", "Serial Flash"}, QStringList{"--init-time", "soon"},
          QStringList{"--bogus"}}) {
        // The same QProcess serves every case. It cannot start again while its child runs, so
        // finish() has to come between two starts.
        m_process.start(QStringLiteral(QUORVELL_SIM_PROGRAM), arguments);
        // Status 2 keeps bad arguments apart from 1, which reports a host's deviations.
        EXPECT_EQ(finish(), 2) << arguments.join(' ').toStdString();
        EXPECT_FALSE(m_stderr.isEmpty());
    }
}

} // namespace
