#include "job/timeoutrules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include <string>

namespace {

constexpr std::uint32_t All = 0x00200000;

// Ticks until the watchdog fires; -1 when it has not fired after limit ticks.
int secondsUntilFired(StageWatchdog& watchdog, int limit = 600)
{
    for (int second = 1; second <= limit; ++second) {
        if (watchdog.tick())
            return second;
    }
    return -1;
}

} // namespace

// Every stage value, not only the letters of today's stages: the unwatched
// ones are those where the board works on its own (erasing, writing), the
// job has ended ('K' also while the image goes out), or a wait has a bound
// of its own ('R', the read-back's wait for the board); everything else,
// the 0 before the first report included, re-arms the watchdog.
TEST(TimeoutRules, EveryStageIsWatchedButThoseThatEndOrWaitOnTheirOwn)
{
    const std::string unwatched = "EHIKMNOPR";
    for (int stage = 0; stage < 256; ++stage) {
        const bool expected = stage == 0 || unwatched.find(char(stage)) == std::string::npos;
        EXPECT_EQ(IsWatchedStage(static_cast<std::uint8_t>(stage)), expected) << stage;
    }
}

TEST(TimeoutRules, WatchdogLengthGrowsWithTheSectionInEightBits)
{
    const struct
    {
        std::uint32_t size;
        int seconds;
    } cases[] = {
        {0x00010000, 16}, {0x00120000, 25}, {0x00200000, 32}, {0x01E00000, 0}, {0x02000000, 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WatchdogSeconds(c.size), c.seconds) << std::hex << c.size;
}

TEST(TimeoutRules, MessageNamesTheLikelyCauseByStage)
{
    const QString u = TimeoutMessage('U');
    EXPECT_TRUE(u.startsWith(QLatin1String("Time Out(85),please check:\n   1. Cable is connected correctly.\n"
                                           "   2. Target board is power on.\n")));
    EXPECT_TRUE(u.endsWith(QLatin1String("(Bootloader is not running)\n")));
    EXPECT_TRUE(TimeoutMessage('A').endsWith(QLatin1String("(Bootloader is already running)\n")));
    EXPECT_TRUE(TimeoutMessage('S').contains(QLatin1String("memory type or the memory size")));
    EXPECT_TRUE(TimeoutMessage('F').contains(QLatin1String("memory size selection")));
    EXPECT_EQ(TimeoutMessage('G'),
              QLatin1String("Time Out(71),please check:\n   1. Cable is connected correctly.\n"
                            "   2. Target board is power on.\n"));
}

TEST(TimeoutRules, AWholeJobMayTakeTenMinutesAndFourTimesItsSectionsLineTime)
{
    EXPECT_EQ(JobLimitSeconds(0), 600);
    EXPECT_EQ(JobLimitSeconds(1), 604);
    EXPECT_EQ(JobLimitSeconds(11520), 604);
    EXPECT_EQ(JobLimitSeconds(11521), 608);
    EXPECT_EQ(JobLimitSeconds(0x8000), 612);    // Logo: 2.8 s on the line
    EXPECT_EQ(JobLimitSeconds(0x200000), 1332); // All: 182 s on the line
    // The largest section stays within what a timer counts in milliseconds.
    EXPECT_EQ(JobLimitSeconds(0xFFFFFFFF), 600 + 4 * 372828);
    EXPECT_LE(std::int64_t(JobLimitSeconds(0xFFFFFFFF)) * 1000, std::int64_t(INT_MAX));
}

TEST(StageWatchdog, FiresAfterTheSectionsCountAndAgain256SecondsLater)
{
    StageWatchdog watchdog(All);
    watchdog.onProgressReport(0, 'U');
    EXPECT_EQ(secondsUntilFired(watchdog), 32);
    EXPECT_EQ(watchdog.stage(), 'U');
    EXPECT_EQ(secondsUntilFired(watchdog), 256);
}

TEST(StageWatchdog, ReportsInAWatchedStageRestartTheCount)
{
    StageWatchdog watchdog(All);
    watchdog.onProgressReport(0, 'G');
    for (int i = 0; i < 100; ++i) {
        for (int second = 0; second < 31; ++second)
            ASSERT_FALSE(watchdog.tick());
        watchdog.onProgressReport(1, i % 100);
    }
    EXPECT_EQ(secondsUntilFired(watchdog), 32);
}

TEST(StageWatchdog, UnwatchedStageStopsItAndProgressKeepsItStopped)
{
    StageWatchdog watchdog(All);
    watchdog.onProgressReport(0, 'V');
    EXPECT_TRUE(watchdog.isRunning());
    watchdog.onProgressReport(0, 'I');
    watchdog.onProgressReport(1, 40);
    watchdog.onProgressReport(2, 80);
    EXPECT_FALSE(watchdog.isRunning());
    EXPECT_EQ(secondsUntilFired(watchdog), -1);
}

TEST(StageWatchdog, ASectionWhoseCountWrapsToZeroWaits256Seconds)
{
    StageWatchdog watchdog(0x01E00000);
    watchdog.onProgressReport(0, 'U');
    EXPECT_EQ(secondsUntilFired(watchdog), 256);
}

TEST(BurstEstimate, AdvancesAt12800BytesASecondAndStopsAtFull)
{
    BurstEstimate estimate;
    estimate.start(19200);
    EXPECT_EQ(estimate.tick(), 6);
    int ticks = 1;
    int last = 0;
    while (estimate.isRunning()) {
        last = estimate.tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 15);
    EXPECT_EQ(last, 100);
}

TEST(BurstEstimate, ABurstShorterThanOneTickFillsAtOnce)
{
    BurstEstimate estimate;
    estimate.start(1000);
    EXPECT_EQ(estimate.tick(), 100);
    EXPECT_FALSE(estimate.isRunning());
}
