// The board's end of the line as real hosts meet it: a serial port object
// that closes and reopens the device, and the pacing of a real 8N1 line.
#include "scriptedhost.h"

#include "engine/images/targetimages.h"
#include "sim/simboard.h"

#include <gtest/gtest.h>

#include <QSerialPort>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int InitTimeMs = 100;

SimOptions options(const QTemporaryDir& dir, bool fast)
{
    SimOptions options;
    options.flashPath = dir.filePath(QStringLiteral("flash.bin")).toStdString();
    options.fast = fast;
    options.signIntervalMs = 20;
    options.hostTimeoutMs = 3000;
    options.settleMs = 150;
    options.initTimeMs = InitTimeMs;
    return options;
}

// Opens the device the way the tool's port layer does.
void openLikeTheTool(QSerialPort& port)
{
    port.setBaudRate(115200);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    port.clear();
}

QByteArray waitForBytes(QSerialPort& port)
{
    port.waitForReadyRead(3000);
    return port.readAll();
}

// Starts the board; when it cannot start, the failure says why.
::testing::AssertionResult started(SimBoard& board)
{
    std::string error;
    if (!board.start(&error))
        return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

TEST(SimLine, SerialPortThatReopensTheDeviceFindsTheBoardAliveAndItsSettingsRight)
{
    QTemporaryDir dir;
    SimBoard board(options(dir, true));
    ASSERT_TRUE(started(board));

    QSerialPort port(QString::fromStdString(board.devicePath()));
    openLikeTheTool(port);
    ASSERT_FALSE(waitForBytes(port).isEmpty());
    // The tool closes and reopens its port at 'A'; the board must not hang up.
    port.close();
    openLikeTheTool(port);
    ASSERT_FALSE(waitForBytes(port).isEmpty());

    port.write("\x18", 1);
    port.waitForBytesWritten(1000);
    QByteArray answer;
    for (int i = 0; i < 20 && !answer.contains('X'); ++i)
        answer += waitForBytes(port);
    EXPECT_TRUE(answer.contains('X'));
    board.stop();

    const std::optional<SimJobResult> job = board.waitForJob(20s);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->deviations.empty()) << job->deviations.front();
}

TEST(SimLine, PacedBoardTakesTenBitTimesPerByteBothWays)
{
    QTemporaryDir dir;
    SimBoard board(options(dir, false));
    ASSERT_TRUE(started(board));
    ScriptedHost host(board.devicePath());

    const BootScript boot = JobScript(WorkMode::Dump, 0x40000, 4096);
    ASSERT_TRUE(PlayBoot(host, boot, BootStep::Sync));

    // Lower bounds only, with room to spare: the line can be slower, never faster.
    const auto lineTime = [](std::size_t bytes) {
        return std::chrono::microseconds(bytes * 10 * 1'000'000 / 115200);
    };
    const auto sent = std::chrono::steady_clock::now();
    host.write(FirstStageBlock(boot.params));
    ASSERT_EQ(host.readFrame(), (ScriptedHost::Frame{'c', 'B'}));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, lineTime(2048) * 8 / 10);

    // The host's pauses as the tool makes them.
    const ImageBytes dram = DramImage(DramImageId::A);
    std::this_thread::sleep_for(10ms);
    host.write({0x00, 0x4B, 0x00});
    ASSERT_EQ(host.readFrame(), (ScriptedHost::Frame{'v', 0x4B}));
    std::this_thread::sleep_for(50ms);
    host.write(std::vector<std::uint8_t>(dram.data, dram.data + dram.size));
    ASSERT_EQ(host.readFrame(5000), (ScriptedHost::Frame{'c', 'A'}));
    host.close();
    host.open(115200);
    std::this_thread::sleep_for(std::chrono::milliseconds(InitTimeMs));
    host.write(0x4B);
    ASSERT_EQ(host.readFrame(), (ScriptedHost::Frame{'c', 'V'}));
    std::this_thread::sleep_for(10ms);
    host.write(std::vector<std::uint8_t>(8, 0));
    for (int i = 0; i < 10; ++i)
        host.readFrame();
    ASSERT_EQ(host.frames().back(), (ScriptedHost::Frame{'c', 'G'}));

    const auto started = std::chrono::steady_clock::now();
    host.write(0xFE);
    EXPECT_EQ(host.read(4096).size(), 4096u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, lineTime(4096) * 8 / 10);
    host.write(0xFF); // the first byte of the last arrival: the section is erased

    const std::optional<SimJobResult> job = board.waitForJob(20s);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->clean()) << (job->deviations.empty() ? job->detail : job->deviations.front());
}

// A host that answers at once where the protocol wants it to wait: a paced
// board names each reply that came too soon.
TEST(SimLine, PacedBoardReportsRepliesThatComeBeforeTheirPause)
{
    QTemporaryDir dir;
    // A TQ432: its family pauses before the first-stage block too.
    SimOptions tq432 = options(dir, false);
    tq432.chipCode = 32;
    SimBoard board(tq432);
    ASSERT_TRUE(started(board));
    ScriptedHost host(board.devicePath());

    ASSERT_TRUE(PlayBoot(host, JobScript(WorkMode::Erase, 0x40000, 4096, tq432.chipCode)));
    for (int i = 0; i < 20 && host.readFrame() != ScriptedHost::Frame{'c', 'O'}; ++i) {
    }
    EXPECT_EQ(host.frames().back(), (ScriptedHost::Frame{'c', 'O'}));

    const std::optional<SimJobResult> job = board.waitForJob(20s);
    ASSERT_TRUE(job);
    const std::string expected[] = {
        "block: the host sent the first-stage block", "dram-length: the host sent the DRAM program's length",
        "dram: the host sent the DRAM program",       "run: the host sent the check byte",
        "header: the host sent the image header",
    };
    for (const std::string& start : expected) {
        EXPECT_TRUE(std::any_of(job->deviations.begin(), job->deviations.end(),
                                [&](const std::string& deviation) { return deviation.starts_with(start); }))
            << start << "\nwhere the board reported:\n"
            << std::accumulate(
                   job->deviations.begin(), job->deviations.end(), std::string(),
                   [](const std::string& all, const std::string& one) { return all + one + "\n"; });
    }
}

} // namespace
