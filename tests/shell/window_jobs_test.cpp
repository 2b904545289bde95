// Whole jobs through the window, driven as an operator drives it, against
// the simulated board: what the board's flash or the dump file holds
// afterwards is compared byte for byte.

#include "tests/shell/windowfixture.h"

namespace {

// Flash reads 0xFF once erased, so this stands for the part of a section that a job erased but
// wrote nothing to.
QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

class WindowJobs : public WindowTest
{
protected:
    // The order matters: the port can be chosen from the list only once the window is open, and
    // the board is already running by then. A failed ASSERT in SetUp keeps the test body from
    // running.
    void SetUp() override
    {
        WindowTest::SetUp();
        startBoard();
        ASSERT_TRUE(openWindow());
        chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    }
};

TEST_F(WindowJobs, DownloadsAFileIntoTheSection)
{
    const QByteArray image = patternBytes(100000, 3);
    chooseMode(QStringLiteral("Download"));
    chooseSection(QLatin1String(MainCode.name));
    chooseFile(writeFile(QStringLiteral("image.bin"), image));
    EXPECT_EQ(m_window->findChild<QLineEdit*>("fileEdit")->text(), path(QStringLiteral("image.bin")));

    clickAction();
    // These three checks belong between the click and waitUntilIdle, since the Cancel caption and
    // the locked lists last only as long as the job.
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("Cancel &Download"));
    EXPECT_FALSE(list("serialPortList")->isEnabled());
    EXPECT_FALSE(list("chipTypeList")->isEnabled());
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_EQ(bar("subProgressBar")->value(), 100);
    EXPECT_EQ(bar("mainProgressBar")->value(), 100);
    EXPECT_EQ(label("mainProgressPercent")->text(), QStringLiteral("100%"));
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));
    EXPECT_TRUE(list("serialPortList")->isEnabled());
    EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.texts().join('\n').toStdString();
    EXPECT_GE(m_boxes.beeps, 1);

    const SimJobResult job = boardJob();
    EXPECT_TRUE(job.clean()) << SimOutcomeName(job.outcome) << " " << job.detail;
    EXPECT_EQ(job.params.sectionStart, MainCode.start);
    // The 100000 bytes of the file are followed by 0xFF up to the section's end, so the job has to
    // erase the whole section and not just the part that the image covers.
    EXPECT_EQ(flash(MainCode.start, MainCode.size), image + erased(int(MainCode.size) - image.size()));
}

TEST_F(WindowJobs, DownloadsTheSectionOfAWholeFlashImage)
{
    QByteArray image = patternBytes(0x200000, 5);
    // The 2 MiB file starts with AA 55 AA 55. The section is then expected to come from its own
    // offset in the file, image.mid(Logo.start), and not from the file's first byte.
    image.replace(0, 4, QByteArray::fromHex("AA55AA55"));
    // No mode is chosen here, so the test relies on the window starting in Download.
    chooseSection(QLatin1String(Logo.name));
    chooseFile(writeFile(QStringLiteral("whole.bin"), image));

    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_TRUE(boardJob().clean());
    EXPECT_EQ(flash(Logo.start, Logo.size), image.mid(Logo.start, Logo.size));
}

TEST_F(WindowJobs, ErasesTheSection)
{
    // 'x' differs from the erased value 0xFF, so untouched and erased flash can be told apart. The
    // board is restarted after the file is written, so that it starts on these bytes.
    writeTestFile(path(QStringLiteral("flash.bin")), QByteArray(0x200000, 'x'));
    m_board->stop();
    startBoard();
    chooseMode(QStringLiteral("Erase"));
    EXPECT_FALSE(button("browseButton")->isEnabled());
    chooseSection(QLatin1String(Logo.name));

    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_TRUE(boardJob().clean());
    EXPECT_EQ(flash(Logo.start, Logo.size), erased(int(Logo.size)));
    // The first 4 KiB lie outside the section and must still hold 'x'.
    EXPECT_EQ(flash(0, 0x1000), QByteArray(0x1000, 'x'));
}

TEST_F(WindowJobs, DumpsTheSectionIntoAFile)
{
    const QByteArray contents = patternBytes(0x200000, 9);
    writeTestFile(path(QStringLiteral("flash.bin")), contents);
    m_board->stop();
    startBoard();
    chooseMode(QStringLiteral("Dump"));
    chooseSection(QLatin1String(Logo.name));
    chooseFile(path(QStringLiteral("dump.bin")));

    clickAction();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("Cancel D&ump"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("D&ump"));
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_EQ(bar("mainProgressBar")->value(), 100);
    EXPECT_TRUE(boardJob().clean());
    EXPECT_EQ(readTestFile(path(QStringLiteral("dump.bin"))), contents.mid(Logo.start, Logo.size));
}

TEST_F(WindowJobs, CancelInTheMiddleOfADownloadReleasesTheBoard)
{
    m_board->stop();
    // The stall keeps the board from finishing the transfer, so the second click meets a running
    // job.
    startBoard({QStringLiteral("stall@transfer:60000")});
    chooseSection(QLatin1String(MainCode.name));
    chooseFile(writeFile(QStringLiteral("image.bin"), patternBytes(200000, 4)));
    clickAction();
    // Waiting for this status line places the cancel inside the transfer, not in the boot stage
    // before it.
    ASSERT_TRUE(processEventsUntil([&] { return statusLine() == QLatin1String("Send data..."); }));

    // The button that started the job also cancels it. Nothing waits between this click and the
    // checks, so the window must be back at rest when the click returns.
    clickAction();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));
    EXPECT_EQ(statusLine(), QStringLiteral("Cancel"));
    EXPECT_EQ(label("subProgressPercent")->text(), QStringLiteral("0%"));
    EXPECT_EQ(label("mainProgressPercent")->text(), QStringLiteral("0%"));
    EXPECT_TRUE(list("modeList")->isEnabled());

    // The next job runs on a board that answers.
    m_board->stop();
    startBoard();
    // Nothing is chosen again: port, section and file must survive the cancel.
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_TRUE(boardJob().clean());
}

TEST_F(WindowJobs, CancelledDumpKeepsTheBytesReceived)
{
    const QByteArray contents = patternBytes(0x200000, 2);
    writeTestFile(path(QStringLiteral("flash.bin")), contents);
    m_board->stop();
    startBoard({QStringLiteral("stall@dump:60000")});
    chooseMode(QStringLiteral("Dump"));
    chooseSection(QLatin1String(MainCode.name));
    const QString dump = path(QStringLiteral("partial.bin"));
    chooseFile(dump);
    clickAction();
    ASSERT_TRUE(processEventsUntil([&] { return statusLine() == QLatin1String("Receive data..."); }));
    // The status line can change before the first bytes reach the file, so the cancel waits for
    // both.
    ASSERT_TRUE(processEventsUntil([&] { return QFileInfo(dump).size() > 0; }));

    clickAction();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("D&ump"));
    EXPECT_EQ(statusLine(), QStringLiteral("Cancel"));
    const QByteArray kept = readTestFile(dump);
    // An empty file would equal contents.mid(start, 0) and pass the last comparison, so it is
    // ruled out first. The upper bound then shows that the cancel really cut the dump short.
    ASSERT_GT(kept.size(), 0);
    EXPECT_LT(kept.size(), qsizetype(MainCode.size));
    EXPECT_EQ(kept, contents.mid(MainCode.start, kept.size()));
}

TEST_F(WindowJobs, TwoJobsInARow)
{
    const QByteArray first = patternBytes(3000, 1);
    const QByteArray second = patternBytes(5000, 2);
    chooseSection(QLatin1String(Logo.name));
    chooseFile(writeFile(QStringLiteral("first.bin"), first));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(boardJob().clean());

    chooseFile(writeFile(QStringLiteral("second.bin"), second));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_TRUE(boardJob().clean());
    // The second image is longer than the first, 5000 bytes against 3000, so this comparison
    // covers every byte that the first job's image occupied.
    EXPECT_EQ(flash(Logo.start, second.size()), second);
}

} // namespace
