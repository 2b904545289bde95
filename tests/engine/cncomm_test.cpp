// The serial port object on a real pseudo-terminal: notifications, reads,
// writes that reach the operating system, and a device that vanishes.
#include "engine/messages.h"
#include "enginefixture.h"
#include "platform/cncomm.h"
#include "ptyboard.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

constexpr unsigned Port = 9;

// Counts what the port object posts, as the engine would receive it.
class NotificationCounter : public QObject
{
public:
    int receives = 0;
    int losses = 0;
    quintptr lastPort = 0;

protected:
    bool event(QEvent* event) override
    {
        const PostedMessage* message = ReceivedMessage(event);
        if (!message)
            return QObject::event(event);
        lastPort = message->wParam();
        if (message->message() == WM_COM_RECEIVE)
            ++receives;
        else if (message->message() == WM_COM_LOST)
            ++losses;
        return true;
    }
};

class CnCommTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        board = std::make_unique<PtyBoard>(Port);
        comm.setNotificationTarget(&counter, WM_COM_RECEIVE, WM_COM_LOST);
        ASSERT_TRUE(comm.open(Port, "115200,n,8,1")) << comm.lastError().toStdString();
    }

    // Reads the way the engine does: only when told that bytes arrived.
    QByteArray readOnNotifications(int expected, int chunk)
    {
        QByteArray got;
        int handled = 0;
        ProcessEventsUntil([&] {
            while (handled < counter.receives) {
                ++handled;
                char buffer[256];
                const int n = comm.read(buffer, chunk, 10);
                got.append(buffer, n);
            }
            return got.size() >= expected;
        });
        return got;
    }

    NotificationCounter counter;
    std::unique_ptr<PtyBoard> board;
    cnComm comm;
};

} // namespace

TEST_F(CnCommTest, OpensWithTheSettingsTextAndNamesThePort)
{
    EXPECT_TRUE(comm.isOpen());
    EXPECT_EQ(board->outputSpeed(), speed_t(B115200));
    EXPECT_EQ(comm.portLabel(), QStringLiteral("COM9 (%1)").arg(board->devicePath()));

    ASSERT_TRUE(comm.open(Port, "57600,n,8,1"));
    EXPECT_EQ(board->outputSpeed(), speed_t(B57600));

    EXPECT_FALSE(comm.open(Port, "fast"));
    EXPECT_FALSE(comm.isOpen());
    EXPECT_FALSE(comm.open(1000, "9600,n,8,1"));
    EXPECT_TRUE(comm.lastError().contains(QLatin1String("COM1000"))) << comm.lastError().toStdString();
}

TEST_F(CnCommTest, ArrivalsAreAnnouncedWithThePortNumberAndNothingIsStranded)
{
    QByteArray sent;
    for (int i = 0; i < 1000; ++i)
        sent.append(char(i * 7));
    board->write(sent);

    // Reads of 30 bytes leave bytes behind; each read announces them again.
    EXPECT_EQ(readOnNotifications(sent.size(), 30), sent);
    EXPECT_EQ(counter.lastPort, Port);
}

TEST_F(CnCommTest, AnnouncesArrivalsOnceUntilTheyAreRead)
{
    board->write("a");
    ASSERT_TRUE(ProcessEventsUntil([&] { return counter.receives == 1; }));
    // More bytes come before anybody reads: Qt takes them from the device,
    // but the announcement already waiting covers them.
    board->write("b");
    ASSERT_TRUE(ProcessEventsUntil([&] { return board->hostInputQueued() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.receives, 1);

    char buffer[16];
    EXPECT_EQ(QByteArray(buffer, comm.read(buffer, sizeof buffer, 10)), QByteArray("ab"));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.receives, 1);

    board->write("c");
    ASSERT_TRUE(ProcessEventsUntil([&] { return counter.receives == 2; }));
}

TEST_F(CnCommTest, WriteHandsTheBytesToTheSystemBeforeItReturns)
{
    QByteArray image(61832, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i % 251);
    ASSERT_TRUE(comm.write(image.constData(), int(image.size())));
    // No event loop runs from here on: the bytes must already be on the line.
    EXPECT_EQ(board->take(int(image.size())), image);
}

TEST_F(CnCommTest, AFarEndThatClosesIsReportedOnceAsLost)
{
    board->unplug();
    ASSERT_TRUE(ProcessEventsUntil([&] { return counter.losses > 0; }));
    EXPECT_EQ(counter.lastPort, Port);
    EXPECT_TRUE(comm.isLost());
    // The device is let go without the engine's help, and nothing more is
    // reported for it.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !comm.isOpen(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.losses, 1);

    char buffer[16];
    EXPECT_EQ(comm.read(buffer, sizeof buffer, 10), 0);
    EXPECT_FALSE(comm.write("x", 1));
    EXPECT_TRUE(comm.lastError().contains(QStringLiteral("COM9 (%1) has gone").arg(board->devicePath())))
        << comm.lastError().toStdString();

    comm.close();
    EXPECT_FALSE(comm.isLost());
}

TEST_F(CnCommTest, AWriteBlockedOnAFullLineFailsWhenTheDeviceGoes)
{
    board->pauseReading();
    std::thread unplugger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        board->unplug();
    });
    const QByteArray image(200000, 'd');
    const bool written = comm.write(image.constData(), int(image.size()));
    unplugger.join();

    EXPECT_FALSE(written);
    EXPECT_TRUE(comm.isLost());
    EXPECT_TRUE(comm.lastError().contains(QLatin1String("has gone"))) << comm.lastError().toStdString();
}

TEST_F(CnCommTest, AWriteThatNothingAcceptsFailsAfterTheStallLimit)
{
    board->pauseReading();
    comm.setWriteStallLimitMs(200);
    const QByteArray image(200000, 'd');
    EXPECT_FALSE(comm.write(image.constData(), int(image.size())));
    EXPECT_TRUE(comm.lastError().contains(QLatin1String("COM9"))) << comm.lastError().toStdString();
    EXPECT_TRUE(comm.lastError().contains(QLatin1String("accepted no data")))
        << comm.lastError().toStdString();
    EXPECT_FALSE(comm.isLost());
    EXPECT_TRUE(comm.isOpen());
}

TEST_F(CnCommTest, TheSameNumberWorksAgainOnceTheDeviceIsBack)
{
    board->unplug();
    ASSERT_TRUE(ProcessEventsUntil([&] { return counter.losses > 0; }));
    comm.close();

    board = std::make_unique<PtyBoard>(Port); // the adapter is plugged in again
    ASSERT_TRUE(comm.open(Port, "115200,n,8,1")) << comm.lastError().toStdString();
    board->write("back");
    EXPECT_EQ(readOnNotifications(4, 64), QByteArray("back"));
    ASSERT_TRUE(comm.write("ok", 2));
    EXPECT_EQ(board->take(2), QByteArray("ok"));
}

// The stop path of a write: the owner's stop flag, raised from another
// thread, ends a write that waits on a line that takes nothing long before
// the stall limit, and a write asked for while it is raised sends nothing.
TEST_F(CnCommTest, AStopEndsAWriteThatWaitsOnALineThatTakesNothing)
{
    // Far longer than this test waits: only the stop can end the write.
    constexpr int WaitBoundMs = 10000;
    comm.setWriteStallLimitMs(60 * WaitBoundMs);
    std::atomic<bool> stop{false};
    comm.setStopFlag(&stop);
    board->pauseReading();

    std::atomic<bool> written{false};
    std::atomic<bool> unplugged{false};
    const auto waitUntil = [](const std::function<bool()>& done, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    std::thread stopper([&] {
        // Once the write has handed its bytes over, it waits for the line.
        waitUntil([&] { return comm.bytesWritten() > 0; }, WaitBoundMs);
        stop = true;
        // A write that does not see the stop is ended by taking the device
        // away, so that the test fails instead of hanging.
        if (!waitUntil([&] { return written.load(); }, WaitBoundMs)) {
            unplugged = true;
            board->unplug();
        }
    });
    const QByteArray image(200000, 'd');
    const bool accepted = comm.write(image.constData(), int(image.size()));
    written = true;
    stopper.join();

    EXPECT_FALSE(accepted);
    EXPECT_FALSE(unplugged) << "the write went on after the stop";
    EXPECT_TRUE(comm.lastError().contains(QLatin1String("stopped while sending")))
        << comm.lastError().toStdString();
}

TEST_F(CnCommTest, AWriteAskedForWhileTheStopIsRaisedSendsNothing)
{
    std::atomic<bool> stop{true};
    comm.setStopFlag(&stop);
    EXPECT_FALSE(comm.write("abc", 3));
    EXPECT_TRUE(comm.lastError().contains(QLatin1String("stopped while sending")))
        << comm.lastError().toStdString();
    EXPECT_EQ(comm.bytesWritten(), 0u);

    // The next write after the stop is the first thing the board gets.
    stop = false;
    ASSERT_TRUE(comm.write("Z", 1));
    EXPECT_EQ(board->take(1), QByteArray("Z"));
    EXPECT_EQ(board->takeAll(), QByteArray());
}

// A board that floods the line while the host sends: what the host keeps of
// it is bounded by the port's read buffer, however much the board sends
// (the rest waits in the device, and a real line drops it).
TEST_F(CnCommTest, ABoardThatFloodsTheLineWhileTheHostSendsFillsABoundedBuffer)
{
    constexpr qsizetype Flood = 16 * 1024 * 1024;
    std::atomic<qsizetype> flooded{0};
    std::atomic<bool> stopFlooding{false};
    std::atomic<bool> floodDone{false};
    std::thread flood([&] {
        const QByteArray garbage(4096, 'g');
        while (!stopFlooding && flooded < Flood) {
            board->write(garbage);
            flooded += garbage.size();
        }
        floodDone = true;
    });
    // The host sends for a while on a line that takes nothing.
    board->pauseReading();
    comm.setWriteStallLimitMs(1000);
    const QByteArray image(200000, 'd');
    EXPECT_FALSE(comm.write(image.constData(), int(image.size())));
    const qsizetype floodedDuringWrite = flooded;
    stopFlooding = true;
    while (!floodDone)
        board->discardHostInput(); // a writer blocked on the full line returns
    flood.join();

    // The port's buffer, the pseudo-terminal's and the writer's last piece.
    EXPECT_LE(floodedDuringWrite, cnComm::ReadBufferSize + 1024 * 1024) << floodedDuringWrite;
}
