// The arithmetic of the two progress bars: progress frames by mode and
// phase base, and a dump's share of its section.
#include "engine/protocol/progress.h"

#include <gtest/gtest.h>

TEST(Progress, AProgressFrameFillsThePhaseAndAddsItsShareToTheBase)
{
    struct Case
    {
        std::uint8_t mode;
        int base;
        std::uint8_t argument;
        int sub;
        std::optional<int> main;
    };
    const Case cases[] = {
        {std::uint8_t(WorkMode::Download), 0, 64, 50, 12},
        {std::uint8_t(WorkMode::Download), 50, 128, 100, 75},
        {std::uint8_t(WorkMode::Download), 75, 128, 100, 100},
        {std::uint8_t(WorkMode::Download), 75, 255, 199, 124}, // past 128, past 100 %
        {std::uint8_t(WorkMode::Dump), 0, 128, 100, 25},
        {std::uint8_t(WorkMode::Erase), 33, 64, 50, 49},
        {std::uint8_t(WorkMode::Erase), 33, 128, 100, 66},
        {std::uint8_t(WorkMode::Erase), 66, 128, 100, 99},
        {std::uint8_t(WorkMode::Download), 0, 1, 0, 0},
        {3, 0, 128, 100, std::nullopt}, // a mode without a main progress model
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int(c.mode) << " base " << c.base << " argument " << int(c.argument));
        EXPECT_EQ(Progress::PhaseSubPercent(c.argument), c.sub);
        EXPECT_EQ(Progress::PhaseMainPercent(c.mode, c.base, c.argument), c.main);
    }
}

TEST(Progress, ADumpShowsTheShareOfItsSectionReceived)
{
    struct Case
    {
        std::uint64_t received;
        std::uint64_t sectionSize;
        int sub;
        int main; // behind a base of 25
    };
    const Case cases[] = {
        {0, 65536, 0, 25},
        {2048, 65536, 3, 27},
        {10240, 65536, 15, 36},
        {61440, 65536, 93, 95},
        {65535, 65536, 99, 99},
        {100, 0x7FFFFFFF, 0, 25},
        {0x7FFFFFFE, 0x7FFFFFFF, 99, 99}, // no overflow on a section of 2 GiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.received << " of " << c.sectionSize);
        EXPECT_EQ(Progress::DumpSubPercent(c.received, c.sectionSize), c.sub);
        EXPECT_EQ(Progress::DumpMainPercent(c.received, c.sectionSize, 25), c.main);
    }
}
