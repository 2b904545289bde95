// Whole jobs through the window, driven as an operator drives it, against
// the simulated board: what the board's flash or the dump file holds
// afterwards is compared byte for byte.

#include "tests/widgets/windowfixture.h"

#include "platform/cncomm.h"
#include "platform/portdirectory.h"
#include "support/filesizelimit.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <random>

namespace {

// The expected state of flash after an erase, where a byte reads 0xFF. Tests append this to an
// image to describe the rest of a section.
QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

// The board is running and COM7 is chosen before a test body starts. A test that needs other flash
// contents or a fault stops this board and starts another; the window stays open and keeps its
// choice of port.
class WindowJobs : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        startBoard();
        // A failed assertion here returns from SetUp, and GoogleTest then skips the test body, so
        // the bodies may use m_window without checking it.
        ASSERT_TRUE(openWindow());
        chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    }
};

TEST_F(WindowJobs, DownloadsAFileIntoTheSection)
{
    // 100000 bytes do not fill the section, so the comparison at the end also covers the part of
    // the section behind the image.
    const QByteArray image = patternBytes(100000, 3);
    chooseMode(QStringLiteral("Download"));
    chooseSection(QLatin1String(MainCode.name));
    chooseFile(writeFile(QStringLiteral("image.bin"), image));
    EXPECT_EQ(m_window->findChild<QLineEdit*>("fileEdit")->text(), path(QStringLiteral("image.bin")));

    // The press returns while the job is still under way. The three checks that follow rely on
    // this: they look at the running state, before waitUntilIdle lets the job finish.
    clickAction();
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

    // The window's view of the job is not enough: the board keeps its own result, with the
    // parameters it received, and this is compared as well.
    const SimJobResult job = boardJob();
    EXPECT_TRUE(job.clean()) << SimOutcomeName(job.outcome) << " " << job.detail;
    EXPECT_EQ(job.params.sectionStart, MainCode.start);
    // The whole section is compared, not just the image: 100000 bytes of pattern, then 0xFF up to
    // MainCode.size. Old contents left behind the image would fail here.
    EXPECT_EQ(flash(MainCode.start, MainCode.size), image + erased(int(MainCode.size) - image.size()));
}

TEST_F(WindowJobs, DownloadsTheSectionOfAWholeFlashImage)
{
    // 0x200000 bytes is the size of the whole simulated flash in these tests. The first four bytes
    // are then overwritten with a fixed mark. No mode is chosen, so the job runs in the mode the
    // window opened with.
    QByteArray image = patternBytes(0x200000, 5);
    image.replace(0, 4, QByteArray::fromHex("AA55AA55"));
    chooseSection(QLatin1String(Logo.name));
    chooseFile(writeFile(QStringLiteral("whole.bin"), image));

    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_TRUE(boardJob().clean());
    // The section must hold the slice of the file that lies at the section's own address. Had the
    // job written the file from its first byte, as it does with a plain section image, this
    // comparison would fail.
    EXPECT_EQ(flash(Logo.start, Logo.size), image.mid(Logo.start, Logo.size));
}

TEST_F(WindowJobs, ErasesTheSection)
{
    // The flash is filled with 'x' because it differs from 0xFF: a job that erased nothing could
    // not pass. The board is restarted so that it begins with these contents.
    writeTestFile(path(QStringLiteral("flash.bin")), QByteArray(0x200000, 'x'));
    m_board->stop();
    startBoard();
    chooseMode(QStringLiteral("Erase"));
    // An erase takes no file, so there is nothing to browse for.
    EXPECT_FALSE(button("browseButton")->isEnabled());
    chooseSection(QLatin1String(Logo.name));

    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_TRUE(boardJob().clean());
    EXPECT_EQ(flash(Logo.start, Logo.size), erased(int(Logo.size)));
    // The first 4 KiB lie outside the section and must keep their 'x', which shows that the erase
    // stayed within its bounds.
    EXPECT_EQ(flash(0, 0x1000), QByteArray(0x1000, 'x'));
}

TEST_F(WindowJobs, DumpsTheSectionIntoAFile)
{
    // The pattern covers all of the flash, so a dump taken from a wrong address would give other
    // bytes than the slice expected at the end.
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
    // The caption has its own mnemonic in this mode, and it must come back without the word Cancel
    // once the job is over.
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("D&ump"));
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_EQ(bar("mainProgressBar")->value(), 100);
    EXPECT_TRUE(boardJob().clean());
    // The file must be exactly the section: a missing or an extra byte fails the comparison as
    // much as a wrong one.
    EXPECT_EQ(readTestFile(path(QStringLiteral("dump.bin"))), contents.mid(Logo.start, Logo.size));
}

TEST_F(WindowJobs, CancelInTheMiddleOfADownloadReleasesTheBoard)
{
    m_board->stop();
    // The stall holds the job in its transfer phase, so that the second press is sure to meet a
    // running download and not a finished one.
    startBoard({QStringLiteral("stall@transfer:60000")});
    chooseSection(QLatin1String(MainCode.name));
    chooseFile(writeFile(QStringLiteral("image.bin"), patternBytes(200000, 4)));
    clickAction();
    // Waiting for this status puts the Cancel in the middle of the data. A press right after the
    // start would cancel an earlier phase.
    ASSERT_TRUE(processEventsUntil([&] { return statusLine() == QLatin1String("Send data..."); }));

    // The same button cancels while a job runs. No events are waited for afterwards: the caption,
    // the status and both percentages must be reset by the time the press returns.
    clickAction();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));
    EXPECT_EQ(statusLine(), QStringLiteral("Cancel"));
    EXPECT_EQ(label("subProgressPercent")->text(), QStringLiteral("0%"));
    EXPECT_EQ(label("mainProgressPercent")->text(), QStringLiteral("0%"));
    EXPECT_TRUE(list("modeList")->isEnabled());

    // The next job runs on a board that answers.
    m_board->stop();
    startBoard();
    // Nothing is chosen again: the section and the file from the cancelled job must still stand in
    // the window.
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_TRUE(boardJob().clean());
}

// A download that has not begun when its preparation fails ends at once
// with the file's error; the board never answered, and without this the
// job would wait for it for ever.
TEST_F(WindowJobs, AFailedPreparationEndsTheJobAtOnce)
{
    m_board->stop();
    startBoard({QStringLiteral("silent")});
    chooseSection(QLatin1String(MainCode.name));
    // Bytes that do not compress, and a disk that takes no file of them: the
    // press checks the file and accepts it, the preparation that follows
    // meets a full disk.
    std::mt19937 generator(4);
    // The array starts uninitialized because the loop below writes each byte. The generator's seed
    // is fixed, so a run can be repeated with the same bytes.
    QByteArray bytes(100000, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    chooseFile(writeFile(QStringLiteral("image.bin"), bytes));
    {
        // The limit comes after the 100000 byte input file has been written, which it would have
        // refused too. It stays in force until the job has ended, since the preparation goes on
        // after the press, and the end of the block lifts it. 100000 bytes that do not compress
        // cannot fit into 16384.
        const FileSizeLimit fullDisk(16384);
        QTest::mouseClick(button("actionButton"), Qt::LeftButton);
        ASSERT_TRUE(waitUntilIdle());
    }

    EXPECT_TRUE(statusLine().startsWith(QStringLiteral("The compressed image ")))
        << statusLine().toStdString();
    // An assertion that stops the test, because the lines below index the first box.
    ASSERT_EQ(m_boxes.boxes.size(), 1u) << m_boxes.texts().join('\n').toStdString();
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(QStringLiteral("could not be prepared")))
        << m_boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(QStringLiteral("Disk full")))
        << m_boxes.boxes[0].text.toStdString();
    // One failure gives one box and one beep; a second report of the same error would show here.
    EXPECT_EQ(m_boxes.beeps, 1);
    EXPECT_TRUE(list("serialPortList")->isEnabled());
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));
}

TEST_F(WindowJobs, CancelledDumpLeavesTheEarlierFileAsItWas)
{
    const QByteArray contents = patternBytes(0x200000, 2);
    writeTestFile(path(QStringLiteral("flash.bin")), contents);
    m_board->stop();
    // The stall leaves the dump unfinished, with some of the section received and the rest still
    // to come.
    startBoard({QStringLiteral("stall@dump:60000")});
    chooseMode(QStringLiteral("Dump"));
    chooseSection(QLatin1String(MainCode.name));
    // The dump is aimed at a file that already has contents, so that overwriting it too early can
    // be seen.
    const QString dump = writeFile(QStringLiteral("earlier.bin"), "an earlier dump");
    chooseFile(dump);
    clickAction();
    ASSERT_TRUE(processEventsUntil([&] { return statusLine() == QLatin1String("Receive data..."); }));
    // Part of the section has come, into the temporary file beside it.
    ASSERT_TRUE(processEventsUntil([&] {
        const QStringList parts = partFiles(m_dir.path());
        // The file has to exist and hold bytes. Cancelling while it is still empty would not show
        // what happens to data already received.
        return !parts.isEmpty() && QFileInfo(path(parts.front())).size() > 0;
    }));

    clickAction();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("D&ump"));
    EXPECT_EQ(statusLine(), QStringLiteral("Cancel"));
    // The earlier dump is untouched because the received bytes went into the temporary file, which
    // a Cancel must also remove.
    EXPECT_EQ(readTestFile(dump), QByteArray("an earlier dump"));
    EXPECT_TRUE(partFiles(m_dir.path()).isEmpty());
}

TEST_F(WindowJobs, TwoJobsInARow)
{
    // The two images differ in seed and in length, so the bytes of the first cannot pass for those
    // of the second.
    const QByteArray first = patternBytes(3000, 1);
    const QByteArray second = patternBytes(5000, 2);
    chooseSection(QLatin1String(Logo.name));
    chooseFile(writeFile(QStringLiteral("first.bin"), first));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    // The result is taken after each job, so the call further down returns that of the second one.
    EXPECT_TRUE(boardJob().clean());

    chooseFile(writeFile(QStringLiteral("second.bin"), second));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_TRUE(boardJob().clean());
    // The comparison covers the 5000 bytes of the second image. The first 3000 of them were
    // flashed before with other contents, so the second job must have erased and written them
    // anew.
    EXPECT_EQ(flash(Logo.start, second.size()), second);
}

} // namespace

namespace {

// Verify by read-back, pinned by the configuration.
class WindowVerify : public WindowTest
{
protected:
    // The replacement puts the key directly under the section's heading, so it belongs to [Config]
    // whatever follows in the text.
    static QByteArray verifyConfig() { return quickConfig({{"[Config]", "[Config]\r\nVerify=1"}}); }

    // The status line is one line of fixed width: a text wider than it is
    // cut off in front of the operator.
    bool statusLineShowsAllOf(const QString& text) const
    {
        // The text is measured in the label's own font, against the width inside its margins. A
        // width equal to the space still fits.
        const QLabel* line = label("statusLine");
        return QFontMetrics(line->font()).horizontalAdvance(text) <= line->contentsRect().width();
    }

    // The board has to be running before this is called, as the window is opened and the job
    // started here. The assertion returns from this helper alone, so a window that did not open
    // does not end the calling test by itself.
    void startDownload(const QByteArray& image)
    {
        ASSERT_TRUE(openWindow(verifyConfig()));
        chooseInList(list("serialPortList"), QStringLiteral("COM7"));
        chooseSection(QLatin1String(MainCode.name));
        chooseFile(writeFile(QStringLiteral("image.bin"), image));
        clickAction();
    }
};

TEST_F(WindowVerify, ReadsBackOnlyTheImageAndCompletesWhenItMatches)
{
    startBoard();
    const QByteArray image = patternBytes(70000, 8);
    QStringList statuses;
    // The connection lives as long as this object. Deleting it disconnects the lambda, which holds
    // a reference to the list on this test's stack, while the window lives on.
    QObject* context = new QObject;
    startDownload(image);
    // The session belongs to the window that startDownload opens, so the connection cannot be made
    // earlier. Statuses sent during the press itself are not collected.
    QObject::connect(&m_window->session(), &JobSession::statusChanged, context,
                     [&](const QString& text, char) { statuses << text; });
    ASSERT_TRUE(waitUntilIdle());
    delete context;
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    // The download half also ends well on the board, but the operator must not read of a completed
    // mission until the read-back has matched. A second entry would mean that it was announced too
    // early.
    EXPECT_EQ(statuses.filter(QStringLiteral("Mission completed")).size(), 1)
        << statuses.join(QLatin1Char(0x0a)).toStdString();
    // The read-back runs through the usual dump statuses, with a prefix that tells the operator
    // which half is running.
    EXPECT_FALSE(statuses.filter(QRegularExpression(QStringLiteral("^Verify: Receive data"))).isEmpty())
        << statuses.join('\n').toStdString();
    EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.texts().join('\n').toStdString();
    EXPECT_EQ(m_boxes.beeps, 1);
    // The read-back brought the image's bytes back over the line.
    EXPECT_GT(m_window->session().wireBytes().received, std::uint64_t(image.size()));
    EXPECT_GT(m_window->session().wireBytes().sent, std::uint64_t(2016));

    // One press makes two jobs on the board, and their results come in the order they ran: first
    // the download, then the read-back.
    const SimJobResult download = boardJob();
    EXPECT_TRUE(download.clean()) << download.detail;
    const SimJobResult readBack = boardJob();
    EXPECT_TRUE(readBack.clean()) << readBack.detail;
    EXPECT_EQ(readBack.mode(), SimMode::Dump);
    EXPECT_EQ(std::uint32_t(readBack.params.sectionStart), MainCode.start);
    // The read-back asks for 70000 bytes, the length of the image, and not for the whole section.
    // The erased rest is not compared, which saves its time on the line.
    EXPECT_EQ(std::uint32_t(readBack.params.sectionSize), std::uint32_t(image.size()));
}

TEST_F(WindowVerify, ASpoiledByteFailsTheJobNamingItsAddress)
{
    // The fault spoils the byte at offset 1000 of the image. The message names a flash address
    // instead: 1000 is 0x3E8, and added to the section's start at 0x10000 it gives 0x000103E8.
    startBoard({QStringLiteral("spoil:1000#1")});
    startDownload(patternBytes(70000, 9));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Verify failed: 1 byte differs, the first at 0x000103E8"));
    EXPECT_TRUE(statusLineShowsAllOf(statusLine()));
    // The list is compared whole, so the box must be this one and no other. Each entry is the
    // caption and the text, joined by a bar.
    EXPECT_EQ(m_boxes.texts(),
              QStringList{QStringLiteral(
                  "Error|The flash differs from the image in 1 byte, the first at 0x000103E8.")});
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));
    EXPECT_TRUE(list("modeList")->isEnabled());
}

TEST_F(WindowVerify, AFailedReadBackSaysTheImageWasNotVerified)
{
    // The #2 aims the fault at the board's second job, which is the read-back. The download before
    // it runs undisturbed.
    startBoard({QStringLiteral("error:M@copy#2")});
    startDownload(patternBytes(70000, 4));
    ASSERT_TRUE(waitUntilIdle());
    // This must differ from the mismatch text: the flash may well be right, and all that is known
    // is that nobody compared it.
    EXPECT_EQ(statusLine(), QStringLiteral("Verify failed: the image was written but not verified"));
    EXPECT_TRUE(statusLineShowsAllOf(statusLine()));
    EXPECT_EQ(m_boxes.texts().size(), 1)
        << "the board's error, told once: " << m_boxes.texts().join('\n').toStdString();
    // The first result belongs to the download, so the board's error cannot have come from there.
    EXPECT_TRUE(boardJob().clean()) << "the download itself completed";
}

TEST_F(WindowVerify, ABoardThatDoesNotRestartByItselfWaitsForTheReset)
{
    startBoard();
    // The fixture's board is replaced by one built by hand, because this test needs the
    // waitForReset option. The new one uses the same flash file.
    m_board->stop();
    SimOptions options;
    options.flashPath = path(QStringLiteral("flash.bin")).toStdString();
    options.fast = true;
    options.signIntervalMs = 20;
    options.settleMs = 100;
    options.hostTimeoutMs = 30000;
    options.waitForReset = true;
    m_board = std::make_unique<SimBoard>(options);
    std::string error;
    ASSERT_TRUE(m_board->start(&error)) << error;
    // The new board has a device path of its own. COM7 must point to it before startDownload opens
    // the window and then the port.
    PortDirectory::registerPort(BoardPort, QString::fromStdString(m_board->devicePath()));

    startDownload(patternBytes(5000, 1));
    // Waiting for the beginning of the text and comparing all of it afterwards gives a readable
    // difference if the wording changes, instead of a timeout.
    ASSERT_TRUE(processEventsUntil([&] { return statusLine().startsWith(QLatin1String("Verify: reset")); }));
    EXPECT_EQ(statusLine(), QStringLiteral("Verify: reset the board if it does not restart"));
    EXPECT_TRUE(statusLineShowsAllOf(statusLine()));
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("Cancel &Download")) << "the job goes on";
    // Nothing else restarts this board, so the read-back cannot begin before this call.
    m_board->pressReset();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
}

TEST_F(WindowVerify, CancelDuringTheReadBackStopsIt)
{
    // The image is downloaded without a fault; the stall meets the second job, the dump that reads
    // it back.
    startBoard({QStringLiteral("stall@dump:60000#2")});
    startDownload(patternBytes(200000, 3));
    ASSERT_TRUE(processEventsUntil([&] { return statusLine() == QLatin1String("Verify: Receive data..."); }));
    clickAction();
    EXPECT_EQ(statusLine(), QStringLiteral("Cancel"));
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));
    // Besides the window's texts, the session must have left its verifying state and closed the
    // file that received the read-back, or the next job would start from leftovers.
    EXPECT_FALSE(m_window->session().isVerifying());
    EXPECT_FALSE(m_window->session().shared().m_fileDump.isOpen());
}

} // namespace

namespace {

// Each line is parsed on its own. The newline at the end leaves an empty last piece, which is
// skipped. A line that is not valid JSON still counts, as an empty object, so the caller's
// comparison of its fields fails.
QList<QJsonObject> recordLines(const QString& path)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : readTestFile(path).split('\n'))
        if (!line.isEmpty())
            objects << QJsonDocument::fromJson(line).object();
    return objects;
}

// The production line's record: one line per job, whatever its end.
TEST_F(WindowVerify, EveryJobAppendsOneRecordLine)
{
    const QString record = path(QStringLiteral("units.jsonl"));
    startBoard();
    const QByteArray image = patternBytes(20000, 5);
    const QString imagePath = writeFile(QStringLiteral("unit.bin"), image);
    ASSERT_TRUE(
        openWindow(quickConfig({{"[Config]", "[Config]\r\nVerify=1\r\nJobRecord=" + record.toUtf8()}})));
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseSection(QLatin1String(MainCode.name));
    chooseFile(imagePath);
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    // The file and the section are still chosen, so the first press starts the job and the next
    // one cancels it.
    clickAction(); // a second job, cancelled at once
    clickAction();

    // There is no wait here: the cancelled job's line must be in the file by the time the press
    // has returned.
    const QList<QJsonObject> lines = recordLines(record);
    // Two presses on the board's jobs would give three entries if the read-back were recorded
    // separately; download and read-back share one line.
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject& done = lines[0];
    EXPECT_EQ(done["port"]["name"].toString(), QStringLiteral("COM7"));
    EXPECT_FALSE(done["port"]["device"].toString().isEmpty());
    EXPECT_EQ(done["mode"].toString(), QStringLiteral("download"));
    EXPECT_EQ(done["section"]["name"].toString(), QLatin1String(MainCode.name));
    EXPECT_EQ(done["section"]["start"].toInteger(), MainCode.start);
    EXPECT_EQ(done["file"]["name"].toString(), imagePath);
    EXPECT_EQ(done["file"]["size"].toInteger(), image.size());
    // The hash is that of the file as the operator chose it, not of the form in which it travels
    // on the line.
    EXPECT_EQ(done["file"]["sha256"].toString(),
              QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    // A download alone brings little back from the board. More than 20000 received bytes show that
    // the read-back is counted in the same record.
    EXPECT_GT(done["wireBytes"]["received"].toInteger(), image.size()) << "the read-back";
    EXPECT_EQ(done["verify"].toString(), QStringLiteral("passed"));
    EXPECT_EQ(done["outcome"]["status"].toString(), QStringLiteral("Mission completed"));
    EXPECT_EQ(done["outcome"]["exitCode"].toInt(), 0);
    EXPECT_FALSE(done["options"]["chip"].toString().isEmpty());

    EXPECT_EQ(lines[1]["outcome"]["status"].toString(), QStringLiteral("Cancel"));
    EXPECT_EQ(lines[1]["outcome"]["exitCode"].toInt(), 130);
}

TEST_F(WindowVerify, AMismatchIsRecordedAsWrittenButNotVerified)
{
    const QString record = path(QStringLiteral("units.jsonl"));
    startBoard({QStringLiteral("spoil:5#1")});
    ASSERT_TRUE(
        openWindow(quickConfig({{"[Config]", "[Config]\r\nVerify=1\r\nJobRecord=" + record.toUtf8()}})));
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseSection(QLatin1String(MainCode.name));
    chooseFile(writeFile(QStringLiteral("unit.bin"), patternBytes(20000, 6)));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    const QList<QJsonObject> lines = recordLines(record);
    ASSERT_EQ(lines.size(), 1);
    // The record carries the wording of the error box behind "failed: ", and an exit code that is
    // not 0 although the image was written.
    EXPECT_TRUE(lines[0]["verify"].toString().startsWith(QLatin1String("failed: The flash differs")));
    EXPECT_EQ(lines[0]["outcome"]["exitCode"].toInt(), 5);
}

TEST_F(WindowVerify, ARecordThatCannotBeWrittenIsToldAndTheJobStands)
{
    startBoard();
    // The directory does not exist, so the record's file cannot be created in it.
    const QByteArray unwritable = path(QStringLiteral("no-such-dir/units.jsonl")).toUtf8();
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nJobRecord=" + unwritable}})));
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseSection(QLatin1String(MainCode.name));
    chooseFile(writeFile(QStringLiteral("unit.bin"), patternBytes(3000, 7)));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    // The board was flashed, and a record that could not be written does not turn this into a
    // failure. The operator learns of it from a single box that names the path.
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    ASSERT_EQ(m_boxes.texts().size(), 1);
    EXPECT_TRUE(m_boxes.texts().front().startsWith(QLatin1String("Error|The job record was not written: ")));
    EXPECT_TRUE(m_boxes.texts().front().contains(QString::fromUtf8(unwritable)));
}

// Bytes that do not compress: the image on the line is as long as the file.
QByteArray randomBytes(int size, std::uint32_t seed)
{
    // The sequence of this generator is fixed by the C++ standard, so a seed gives the same bytes
    // on any platform.
    std::mt19937 generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// A board at the line's real speed, and an image that takes it about
// eighteen seconds to receive.
class WindowCancel : public WindowTest
{
protected:
    // What the pseudo-terminal itself holds (one output queue), and the
    // line's bytes until the stop has taken effect, bounded by two more
    // queues (0.7 s of line); without the stop, the whole image goes on.
    static constexpr std::uint64_t AfterCancelLimit = 3 * 4096;

    void SetUp() override
    {
        WindowTest::SetUp();
        // No fault is given: the transfer must be flowing when it is cancelled, not stalled. At
        // 115200 baud with ten bits to a byte the line carries 11520 bytes a second, so 200000
        // bytes need more than 17 seconds.
        startBoard({}, 0, true);
        ASSERT_TRUE(openWindow());
        chooseInList(list("serialPortList"), QStringLiteral("COM7"));
        chooseSection(QLatin1String(MainCode.name));
        chooseFile(writeFile(QStringLiteral("image.bin"), randomBytes(200000, 7)));
    }

    // Starts the download and waits until the image is on its way, with the
    // port's queue and the line full.
    void startTransfer()
    {
        clickAction();
        ASSERT_TRUE(processEventsUntil([&] { return statusLine() == QLatin1String("Send data..."); }));
        // The count is compared with its value at this moment, because bytes of the earlier phases
        // are already in it. 12000 more is nearly three queues of 4096, so the port is being fed
        // steadily.
        const std::uint64_t before = m_board->bytesReceived();
        ASSERT_TRUE(processEventsUntil([&] { return m_board->bytesReceived() > before + 12000; }));
    }

    // The board's transfer ended with the line closed by the host, and at
    // most AfterCancelLimit bytes reached it after `from` (what the operator
    // did then: `what`).
    void expectTransferStopped(std::uint64_t from, const char* what)
    {
        // The result comes first, since the board's transfer has ended once it is there and the
        // count below no longer grows with queued bytes. The limit is 12288, far less than what
        // remains of a 200000 byte image.
        const SimJobResult job = boardJob();
        EXPECT_EQ(job.outcome, SimJobResult::Outcome::HostClosed) << job.detail;
        EXPECT_EQ(job.lastPhase, SimPhase::Transfer);
        EXPECT_LE(m_board->bytesReceived() - from, AfterCancelLimit)
            << "bytes of the image that reached the board after " << what;
    }
};

TEST_F(WindowCancel, CancelStopsTheImageFreesThePortAndTheNextJobStartsAtOnce)
{
    startTransfer();
    // The count is taken before the press, so that bytes which slip out while the Cancel is
    // handled are held against the limit.
    const std::uint64_t atCancel = m_board->bytesReceived();
    clickAction();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));
    EXPECT_EQ(statusLine(), QStringLiteral("Cancel"));

    // Once the worker has stopped, another program may have the port.
    ASSERT_TRUE(processEventsUntil([&] { return !m_window->session().shared().stopRequested(); }));
    {
        // The probe plays the other program. The block ends its life before the next press needs
        // the port.
        cnComm probe;
        EXPECT_TRUE(probe.open(BoardPort, "115200,n,8,1")) << probe.lastError().toStdString();
    }

    // The next job starts at once; this board is still in the cancelled
    // transfer, so the job waits for its boot ROM until it is cancelled too.
    clickAction();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("Cancel &Download"));
    clickAction();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));

    // The result is that of the first, cancelled transfer. The count runs from the first Cancel to
    // this point, across the second job as well.
    expectTransferStopped(atCancel, "the Cancel");
}

// With Repeat the job runs on the window's station; Cancel stops its port's
// image at once, and frees the port.
TEST_F(WindowCancel, CancelStopsRepeatsImageAndFreesThePort)
{
    auto* repeat = m_window->findChild<QCheckBox*>(QStringLiteral("repeatBox"));
    ASSERT_TRUE(repeat);
    QTest::mouseClick(repeat, Qt::LeftButton);
    ASSERT_TRUE(repeat->isChecked());
    startTransfer();
    const std::uint64_t atCancel = m_board->bytesReceived();
    clickAction();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));
    // The box must be usable again, since the operator may want to go on without repeating.
    EXPECT_TRUE(repeat->isEnabled());

    // The station's worker closes the port once it has stopped.
    EXPECT_TRUE(processEventsUntil([] {
        // A fresh probe is made for each attempt, until the port can be opened. It goes out of
        // scope on return, so it does not keep the port itself.
        cnComm probe;
        return probe.open(BoardPort, "115200,n,8,1");
    }));
    expectTransferStopped(atCancel, "the Cancel");
}

// Closing the window in the middle of a transfer stops it as Cancel does:
// the window goes at once, and nothing more of the image goes out.
TEST_F(WindowCancel, ClosingTheWindowStopsTheImage)
{
    startTransfer();
    const std::uint64_t atClose = m_board->bytesReceived();
    // The answer is laid down before the close, which asks its question while a job runs and takes
    // the reply from this list.
    m_boxes.answers.push_back(BoxService::Answer::Yes);
    EXPECT_TRUE(m_window->close());
    closeWindow();

    // The board outlives the window, so its result and its count can still be read after the
    // close.
    expectTransferStopped(atClose, "the close");
}

} // namespace
