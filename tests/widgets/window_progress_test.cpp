// The progress display and its timers: the worker's reports reach the
// window through its job session as posted messages, and the test runs the
// window's timers out by hand instead of waiting.

#include "tests/widgets/windowfixture.h"

#include "engine/messages.h"

namespace {

// Drives the window with the reports a worker would post and checks the sub progress bar, the
// status line and the watchdog's Time Out box. A test opens the window on a section with a job
// whose board stays silent, so the reports that arrive are the test's own. The helpers post to the
// window's session and then run the event loop, so the display has caught up when they return.
// Time passes for the display only where a test fires a manual timer, which lets the tests count
// seconds exactly.
class WindowProgress : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_useManualTimers = true;
    }

    // The worker's reports, as the worker posts them.
    void postStatus(char stage, const char* text)
    {
        // The text must be in the shared state before the message goes out: the message itself
        // carries only kind 0 and the stage letter.
        m_window->session().shared().setStatusText(text);
        post(0, stage);
    }
    // The kind tells what the value means: 0 brings a stage letter, 1 a percentage for the sub
    // progress bar.
    void post(int kind, int value)
    {
        PostQueuedMessage(&m_window->session(), WM_DL_PROGRESS, quintptr(kind), value);
        QCoreApplication::processEvents();
    }
    void postBurst(quint32 bytes)
    {
        PostQueuedMessage(&m_window->session(), WM_DL_TIMER_ON, bytes);
        QCoreApplication::processEvents();
    }

    // Seconds of silence: the watchdog's tick, count times.
    void silence(int seconds)
    {
        // Each tick must report that the timer fired. A failed ASSERT leaves only this helper; the
        // calling test goes on with the failure recorded.
        for (int i = 0; i < seconds; ++i)
            ASSERT_TRUE(m_manualTimers.fire(WindowTimers::IDT_WATCHDOG)) << "second " << i;
    }

    // Starts the window with the section of that name selected and a job
    // on it in hand, whose board stays silent: the worker waits for its boot
    // ROM, and the reports the test posts are the job's (the watchdog's
    // count grows with the section).
    void openOnSection(const QString& section, const QByteArray& config = quickConfig())
    {
        // A test may call this several times, as the watchdog table does; the later windows then
        // use the board that is already there.
        if (!m_board)
            startBoard({QStringLiteral("silent")});
        ASSERT_TRUE(openWindow(config));
        chooseSection(section);
        // Erase needs no file, so a section and a port are enough to start the job.
        chooseMode(QStringLiteral("Erase"));
        chooseInList(list("serialPortList"), QStringLiteral("COM7"));
        clickAction();
        ASSERT_EQ(m_window->jobs().state(), JobControl::State::Running)
            << m_boxes.texts().join('\n').toStdString();
    }
};

// The count is 16 seconds plus a share that grows with the section: nothing more for Bootload, 9
// for Main Code, 16 for All. The third line of the message depends on the stage, and stage G has
// none.
TEST_F(WindowProgress, WatchdogMessageNamesTheStageAndItsLikelyCause)
{
    struct Case
    {
        char stage;
        const char* section;
        int seconds;
        const char* thirdLine;
    };
    const Case cases[] = {
        {'U', "All", 32,
         "   3. The chip is not working properly,May be the chip type selection is not correct.(Bootloader "
         "is "
         "not running)\n"},
        {'S', "Bootload", 16,
         "   3. Memory is not working properly,May be the memory type or the memory size selection is not "
         "correct.\n"},
        {'F', "Main Code", 25,
         "   3. Memory is not working properly,May be the memory size selection is not correct.\n"},
        {'A', "Bootload", 16,
         "   3. The chip is not working properly,May be the chip type selection is not correct.(Bootloader "
         "is "
         "already running)\n"},
        {'G', "Bootload", 16, ""},
    };
    for (const Case& c : cases) {
        openOnSection(QLatin1String(c.section));
        postStatus(c.stage, "a status");
        // The box must come on the exact tick: for Main Code 24 ticks stay quiet and the 25th
        // brings it.
        silence(c.seconds - 1);
        EXPECT_TRUE(m_boxes.boxes.empty()) << c.stage << ": not before the count has run out";
        silence(1);
        ASSERT_EQ(m_boxes.boxes.size(), 1u) << c.stage;
        EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Time Out"));
        EXPECT_EQ(m_boxes.boxes[0].icon, BoxService::Icon::Warning);
        // The stage letter is printed as its character code, so stage U reads Time Out(85).
        EXPECT_EQ(m_boxes.boxes[0].text, QString::asprintf("Time Out(%d),please check:\n", c.stage) +
                                             QStringLiteral("   1. Cable is connected correctly.\n"
                                                            "   2. Target board is power on.\n") +
                                             QLatin1String(c.thirdLine));
        // The next case again expects an empty list and then exactly one box.
        m_boxes.boxes.clear();
    }
}

TEST_F(WindowProgress, EveryReportInAWatchedStageStartsTheCountAfresh)
{
    openOnSection(QStringLiteral("Bootload"));
    postStatus('K', "Send data...");
    EXPECT_FALSE(m_manualTimers.isActive(WindowTimers::IDT_WATCHDOG)) << "K is not watched";
    postStatus('D', "Send data length");
    // Five rounds of 15 silent seconds make 75, far beyond the 16 of Bootload. No box may come,
    // because the report after each round starts the count again one tick before it would run out.
    for (int round = 0; round < 5; ++round) {
        silence(15);
        post(1, 10 + round);
    }
    EXPECT_TRUE(m_boxes.boxes.empty());
    EXPECT_EQ(m_manualTimers.period(WindowTimers::IDT_WATCHDOG), 1000);
}

TEST_F(WindowProgress, UnwatchedStagesStopTheWatchdogAndProgressKeepsItStopped)
{
    openOnSection(QStringLiteral("Bootload"));
    postStatus('U', "Send bootload bin");
    EXPECT_TRUE(m_manualTimers.isActive(WindowTimers::IDT_WATCHDOG));
    for (char stage : {'H', 'I', 'K', 'M', 'N', 'O', 'P', 'E'}) {
        // U arms the watchdog again before each stage, so each unwatched stage has to stop it by
        // itself.
        postStatus('U', "Send bootload bin");
        postStatus(stage, "a status");
        EXPECT_FALSE(m_manualTimers.isActive(WindowTimers::IDT_WATCHDOG)) << stage;
        post(1, 50);
        post(2, 60);
        EXPECT_FALSE(m_manualTimers.isActive(WindowTimers::IDT_WATCHDOG)) << stage;
    }
}

TEST_F(WindowProgress, TheMessageComesAgain256SecondsLater)
{
    openOnSection(QStringLiteral("Bootload"));
    postStatus('V', "Check hardware infomation...");
    silence(16);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    // The count is a byte that goes on falling after the box: from 0 it wraps to 255 and needs 256
    // more ticks to reach 0 again.
    silence(255);
    EXPECT_EQ(m_boxes.boxes.size(), 1u);
    silence(1);
    EXPECT_EQ(m_boxes.boxes.size(), 2u);
}

TEST_F(WindowProgress, SectionSizeSetsTheCountInEightBits)
{
    // 0x01E00000 bytes: (16 + 240) mod 256 = 0, so 256 seconds.
    openOnSection(QStringLiteral("Huge"),
                  quickConfig({{"SegNumber=9", "SegNumber=10"},
                               {"Seg8=Key", "Seg8=Key\r\nSeg9=Huge"},
                               {"[Key]", "[Huge]\r\nStartAddr=0x00000000\r\nSegSize=0x01E00000\r\n[Key]"}}));
    postStatus('B', "Send DRAM bin length");
    // A count that starts at 0 wraps on the first tick, so the box comes on tick 256 and not at
    // once.
    silence(255);
    EXPECT_TRUE(m_boxes.boxes.empty());
    silence(1);
    EXPECT_EQ(m_boxes.boxes.size(), 1u);
}

TEST_F(WindowProgress, EstimateMovesTheSubBarAtTwelveKilobytesASecond)
{
    openOnSection(QStringLiteral("Bootload"));
    // 19200 bytes are done on the 15th tick of 100 ms, which makes 1280 bytes a tick. The first
    // tick is 1280 / 19200 = 6.67 percent, shown as 6. Adding a rounded 6 each time would reach
    // only 90 after 15 ticks, so the fraction has to be kept.
    postBurst(19200);
    EXPECT_EQ(m_manualTimers.period(WindowTimers::IDT_ESTIMATE), 100);
    ASSERT_TRUE(m_manualTimers.fire(WindowTimers::IDT_ESTIMATE));
    EXPECT_EQ(label("subProgressPercent")->text(), QStringLiteral("6%"));
    EXPECT_EQ(bar("subProgressBar")->value(), 6);
    for (int tick = 2; tick <= 15; ++tick)
        ASSERT_TRUE(m_manualTimers.fire(WindowTimers::IDT_ESTIMATE));
    EXPECT_EQ(label("subProgressPercent")->text(), QStringLiteral("100%"));
    EXPECT_FALSE(m_manualTimers.isActive(WindowTimers::IDT_ESTIMATE));

    // A burst smaller than one tick's share is finished by its first tick: the bar is held at 100
    // and the timer stops.
    postBurst(1000);
    ASSERT_TRUE(m_manualTimers.fire(WindowTimers::IDT_ESTIMATE));
    EXPECT_EQ(label("subProgressPercent")->text(), QStringLiteral("100%"));
    EXPECT_EQ(bar("subProgressBar")->value(), 100);
    EXPECT_FALSE(m_manualTimers.isActive(WindowTimers::IDT_ESTIMATE));

    // No tick is fired here, so it is the off message alone that stops the timer, long before the
    // estimate would end.
    postBurst(50000);
    PostQueuedMessage(&m_window->session(), WM_DL_TIMER_OFF);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_manualTimers.isActive(WindowTimers::IDT_ESTIMATE));
}

TEST_F(WindowProgress, ARepeatedValueChangesNothingAcrossJobs)
{
    openOnSection(QStringLiteral("Bootload"));
    post(1, 42);
    EXPECT_EQ(label("subProgressPercent")->text(), QStringLiteral("42%"));
    // The label is changed behind the display's back. A redraw would overwrite the marker, so its
    // survival shows that the second 42 was dropped.
    label("subProgressPercent")->setText(QStringLiteral("marker"));
    post(1, 42);
    EXPECT_EQ(label("subProgressPercent")->text(), QStringLiteral("marker"));
    // Leaves 100 as the last value of both kinds, which the next window then meets.
    post(1, 100);
    post(2, 100);

    // The next window (the values are kept for the life of the process):
    // a first 100 is not applied, the bar stays at 0.
    openOnSection(QStringLiteral("Bootload"));
    post(1, 100);
    EXPECT_EQ(bar("subProgressBar")->value(), 0);
    EXPECT_EQ(label("subProgressPercent")->text(), QStringLiteral("0%"));
}

TEST_F(WindowProgress, StatusLineShowsTheWorkersTextWithTheAccessKey)
{
    openOnSection(QStringLiteral("Bootload"));
    postStatus('S', "Send DRAM bin");
    EXPECT_EQ(statusLine(), QStringLiteral("Send DRAM bin"));
    // A single ampersand underlines the letter after it, a doubled one stands for itself, and the
    // angle brackets are escaped so that rich text does not read them as a tag.
    EXPECT_EQ(ProgressDisplay::MnemonicToRichText(QStringLiteral("Enter D&ump Progress... <&&>")),
              QStringLiteral("Enter D<u>u</u>mp Progress... &lt;&amp;&gt;"));
}

} // namespace
