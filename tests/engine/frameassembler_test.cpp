// The reply-frame assembler on its own: arrivals split anywhere, garbage,
// bad end bytes, a handler that ends the job, and a buffer that overflows.
#include "engine/protocol/frameassembler.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include <vector>

namespace {

QByteArray F(char kind, std::uint8_t argument)
{
    return QByteArray("\xFE", 1) + kind + char(argument) + QByteArray("\xFF", 1);
}

QByteArray B(const char* bytes, int size)
{
    return QByteArray(bytes, size);
}

// "c:O" for a frame of kind 'c' with argument 'O', "p:64" for a numeric one.
QString describe(const ReplyFrame& frame)
{
    if (frame.argument >= 'A' && frame.argument <= 'Z')
        return QStringLiteral("%1:%2").arg(QChar(frame.kind)).arg(QChar(frame.argument));
    return QStringLiteral("%1:%2").arg(QChar(frame.kind)).arg(frame.argument);
}

struct Arrival
{
    QByteArray bytes;
    QStringList frames; // dispatched by this arrival
    int pending;        // bytes left waiting behind it
};

struct Case
{
    const char* name;
    std::vector<Arrival> arrivals;
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

class FrameAssemblerTable : public ::testing::TestWithParam<Case>
{
};

} // namespace

TEST_P(FrameAssemblerTable, DispatchesWhatEachArrivalCompletes)
{
    FrameAssembler assembler;
    int number = 0;
    for (const Arrival& arrival : GetParam().arrivals) {
        SCOPED_TRACE(testing::Message() << "arrival " << ++number);
        QStringList frames;
        assembler.add(reinterpret_cast<const std::uint8_t*>(arrival.bytes.constData()),
                      int(arrival.bytes.size()), [&](const ReplyFrame& frame) {
                          frames << describe(frame);
                          return true;
                      });
        EXPECT_EQ(frames, arrival.frames);
        EXPECT_EQ(assembler.pending(), arrival.pending);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, FrameAssemblerTable,
    ::testing::Values(
        Case{"one frame", {{F('c', 'B'), {"c:B"}, 0}}},
        Case{"frames in order, garbage dropped",
             {{B("\x01\x02garbage", 9) + F('c', 'H') + B("\x00\x11", 2) + F('p', 64) + F('x', 1),
               {"c:H", "p:64", "x:1"},
               0}}},
        Case{"a frame split after its start byte", {{B("\xFE", 1), {}, 1}, {B("cO\xFF", 3), {"c:O"}, 0}}},
        Case{"a frame split in the middle",
             {{F('c', 'F') + B("\xFE\x63", 2), {"c:F"}, 2}, {B("H\xFF", 2), {"c:H"}, 0}}},
        Case{"a frame split over three arrivals",
             {{B("\xFE", 1), {}, 1}, {B("p", 1), {}, 2}, {B("\x10\xFF", 2), {"p:16"}, 0}}},
        Case{"a bad end byte stops the pass until the next arrival",
             {{F('c', 'F') + B("\xFE\x63\x4F\x00", 4) + F('c', 'I'), {"c:F"}, 4},
              {F('c', 'H'), {"c:I", "c:H"}, 0}}},
        Case{"a bad frame whose last byte starts a frame is skipped whole",
             {{B("\xFE\x63\x4F\xFE", 4), {}, 0}, {B("cA\xFF", 3), {}, 0}}},
        Case{"an end byte alone is no frame", {{B("\xFF\xFF\xFF", 3), {}, 0}}},
        Case{"a start byte as an argument", {{B("\xFE\x70\xFE\xFF", 4), {"p:254"}, 0}}},
        Case{"nothing but garbage is dropped", {{B("abc", 3), {}, 0}, {F('c', 'O'), {"c:O"}, 0}}},
        Case{"an empty arrival changes nothing", {{B("\xFE\x63", 2), {}, 2}, {QByteArray(), {}, 2}}}));

TEST(FrameAssembler, AHandlerThatEndsTheJobDropsTheFramesBehind)
{
    FrameAssembler assembler;
    const QByteArray arrival = F('c', 'O') + F('c', 'B') + B("\xFE", 1);
    QStringList frames;
    assembler.add(reinterpret_cast<const std::uint8_t*>(arrival.constData()), int(arrival.size()),
                  [&](const ReplyFrame& frame) {
                      frames << describe(frame);
                      return false;
                  });
    EXPECT_EQ(frames, QStringList{"c:O"});
    EXPECT_EQ(assembler.pending(), 0);
}

TEST(FrameAssembler, ResetForgetsHalfAFrame)
{
    FrameAssembler assembler;
    QStringList frames;
    const auto record = [&](const ReplyFrame& frame) {
        frames << describe(frame);
        return true;
    };
    assembler.add(reinterpret_cast<const std::uint8_t*>("\xFE\x63"), 2, record);
    assembler.reset();
    assembler.add(reinterpret_cast<const std::uint8_t*>("O\xFF"), 2, record);
    EXPECT_TRUE(frames.isEmpty());
    EXPECT_EQ(assembler.pending(), 0);
}

TEST(FrameAssembler, AnArrivalThatDoesNotFitKeepsTheNewestBytes)
{
    // Frames with a bad end byte pile up (each pass gets past one), then an
    // arrival of valid progress frames comes behind them.
    struct OverflowCase
    {
        const char* name;
        int stuckFrames;
        int arrivalBytes;
        int dispatched; // frames of the arrival dispatched
        int pending;    // bytes waiting afterwards
    };
    const OverflowCase cases[] = {
        // The whole backlog gives way.
        {"backlog and arrival together too large", 2560, FrameAssembler::BufferSize, 25600, 0},
        // Only the newest BufferSize bytes of the arrival are kept.
        {"arrival alone larger than the buffer", 0, FrameAssembler::BufferSize + 8, 25600, 0},
        // Two bytes of the backlog's bad frame give way; its last two stay
        // in front and are dropped as garbage; the arrival's own last two
        // bytes wait.
        {"part of the backlog gives way", 2, FrameAssembler::BufferSize - 2, 25599, 2},
    };
    for (const OverflowCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameAssembler assembler;
        QByteArray stuck;
        for (int i = 0; i < c.stuckFrames; ++i)
            stuck += B("\xFE\x70\x01\x00", 4);
        int dispatched = 0;
        const auto count = [&](const ReplyFrame& frame) {
            dispatched += frame.kind == 'p';
            return true;
        };
        assembler.add(reinterpret_cast<const std::uint8_t*>(stuck.constData()), int(stuck.size()), count);
        EXPECT_EQ(dispatched, 0);
        EXPECT_EQ(assembler.pending(), std::max(0, int(stuck.size()) - 4));

        QByteArray valid;
        while (valid.size() < c.arrivalBytes)
            valid += F('p', 0);
        valid.truncate(c.arrivalBytes);
        assembler.add(reinterpret_cast<const std::uint8_t*>(valid.constData()), int(valid.size()), count);
        EXPECT_EQ(dispatched, c.dispatched);
        EXPECT_EQ(assembler.pending(), c.pending);
    }
}

// What the assembler drops as no frame is counted until the next frame, so
// that a board that floods the line can be told from one that talks.
TEST(FrameAssembler, CountsTheBytesDroppedSinceTheLastFrame)
{
    struct Step
    {
        QByteArray arrival;
        std::uint64_t dropped; // after the arrival
    };
    const std::vector<Step> steps = {
        {B("garbage", 7), 7},
        {F('c', 'H'), 0},            // a frame: nothing dropped since
        {B("xy\xFE", 3), 2},         // the 0xFE waits, it is no drop yet
        {B("\x63\x48\x00", 3), 6},   // a bad end byte drops the four bytes
        {B("zz", 2) + F('p', 1), 0}, // the frame behind the garbage
        {QByteArray(FrameAssembler::BufferSize + 10, 'g'), FrameAssembler::BufferSize + 10},
    };
    FrameAssembler frames;
    const auto ignore = [](const ReplyFrame&) { return true; };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arrival.left(8).toStdString());
        frames.add(reinterpret_cast<const std::uint8_t*>(step.arrival.constData()), int(step.arrival.size()),
                   ignore);
        EXPECT_EQ(frames.droppedSinceFrame(), step.dropped);
    }
    frames.forgetDrops();
    EXPECT_EQ(frames.droppedSinceFrame(), 0u);
    frames.add(reinterpret_cast<const std::uint8_t*>("ab"), 2, ignore);
    frames.reset();
    EXPECT_EQ(frames.droppedSinceFrame(), 0u);
}

TEST(FrameAssembler, BytesThatGiveWayToANewerArrivalAreCountedAsDropped)
{
    // Bad frames leave what follows them waiting; an arrival that does not
    // fit behind pushes the oldest out.
    FrameAssembler frames;
    const auto ignore = [](const ReplyFrame&) { return true; };
    const QByteArray stuck = B("\xFE\x70\x01\x00", 4) + QByteArray(FrameAssembler::BufferSize - 4, '\xFE');
    frames.add(reinterpret_cast<const std::uint8_t*>(stuck.constData()), int(stuck.size()), ignore);
    EXPECT_EQ(frames.droppedSinceFrame(), 4u);
    const QByteArray more(100, 'm');
    frames.add(reinterpret_cast<const std::uint8_t*>(more.constData()), int(more.size()), ignore);
    EXPECT_GE(frames.droppedSinceFrame(), 4u + 100u);
}
