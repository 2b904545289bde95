// The silence a front end without an operator allows in the stages that
// the watchdog leaves alone: a minute plus twice the section's line time.
#include "job/timeoutrules.h"

#include <gtest/gtest.h>

TEST(UnwatchedSilence, AMinutePlusTwiceTheSectionsLineTime)
{
    struct Case
    {
        std::uint32_t sectionSize;
        int seconds;
    };
    const Case cases[] = {
        {0, 60},
        {1, 62},     // a started second of line time counts whole
        {11520, 62}, // one second at 115200 baud
        {11521, 64},
        {0x8000, 66},             // 32 KiB: 2.8 s on the line
        {0x200000, 60 + 2 * 183}, // 2 MiB: 182.04 s on the line
        {0xFFFFFFFF, 60 + 2 * 372828},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnwatchedSilenceSeconds(c.sectionSize), c.seconds) << c.sectionSize;
}

TEST(UnwatchedSilence, CoversTheStagesTheWatchdogLeavesAlone)
{
    // The silence limit is for these stages only; elsewhere the watchdog
    // has its own, shorter count.
    for (char stage : {'H', 'I', 'K'})
        EXPECT_FALSE(IsWatchedStage(std::uint8_t(stage))) << stage;
    for (char stage : {'U', 'B', 'S', 'A', 'V', 'D', 'F', 'G'})
        EXPECT_TRUE(IsWatchedStage(std::uint8_t(stage))) << stage;
}
