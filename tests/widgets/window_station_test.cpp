// The window as a production station, driven as an operator drives it: a
// gang that the configuration pins ("GangPorts"), one row per port, and
// Repeat, board after board, against simulated boards.

#include "tests/widgets/windowfixture.h"

#include "platform/cncomm.h"
#include "platform/portclaim.h"
#include "station/station.h"
#include "widgets/gangview.h"
#include "widgets/passfailmark.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <sys/file.h>

namespace {

using Mark = PassFailMark::Mark;

QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

// COM21 to COM23 have boards, COM23's fails its first job (the download);
// COM24 names an adapter that is not plugged in.
class WindowGang : public WindowTest
{
protected:
    static constexpr int Rows = 4;
    static constexpr int Failing = 2;
    static constexpr int Missing = 3;

    void SetUp() override
    {
        WindowTest::SetUp();
        for (unsigned com : {21u, 22u})
            startBoardAt(com);
        startBoardAt(23, {QStringLiteral("error:N#1")});
        ASSERT_TRUE(openWindow(quickConfig(
            {{"[Config]", "[Config]\r\nGangPorts=COM21, COM22,COM23 ,COM24\r\nJobRecord=units.jsonl"}})));
    }

    GangView* view() const { return m_window->gangView(); }

    QList<Mark> marks() const
    {
        QList<Mark> list;
        for (int row = 0; row < Rows; ++row)
            list << view()->mark(row);
        return list;
    }

    // What the operator reads of a row's mark, without its colour.
    QString markText(int row) const
    {
        return m_window->findChild<PassFailMark*>(QStringLiteral("gangMark%1").arg(row))->text();
    }

    QByteArray flashOfRow(int row, std::uint32_t start, std::uint32_t size) const
    {
        return readTestFile(flashOf(21 + unsigned(row))).mid(qsizetype(start), qsizetype(size));
    }
};

TEST_F(WindowGang, DownloadsDumpsAndErasesOnEveryPortWithItsMark)
{
    ASSERT_TRUE(view());
    EXPECT_EQ(view()->rowCount(), Rows);
    EXPECT_FALSE(list("serialPortList")->isVisible());
    EXPECT_EQ(label("gangPortsLabel")->text(), QStringLiteral("COM21, COM22, COM23, COM24"));
    EXPECT_FALSE(bar("mainProgressBar")->isVisible());

    // The download: two boards pass, one fails, one port is not there.
    const QByteArray image = patternBytes(30000, 4);
    chooseMode(QStringLiteral("Download"));
    chooseSection(QLatin1String(Logo.name));
    chooseFile(writeFile(QStringLiteral("image.bin"), image));
    clickAction();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("Cancel &Download"));
    EXPECT_FALSE(list("modeList")->isEnabled());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(marks(), (QList<Mark>{Mark::Passed, Mark::Passed, Mark::Failed, Mark::Gone}));
    EXPECT_EQ(markText(0), QStringLiteral("\u2714 PASS"));
    EXPECT_EQ(markText(Failing), QStringLiteral("\u2718 FAIL"));
    EXPECT_EQ(view()->statusText(0), QStringLiteral("Mission completed"));
    EXPECT_EQ(view()->statusText(Failing), QStringLiteral("Decompress file error"));
    EXPECT_TRUE(view()->statusText(Missing).startsWith(QLatin1String("Can't open port! COM24")))
        << view()->statusText(Missing).toStdString();
    EXPECT_EQ(view()->countsText(Failing), QStringLiteral("0 passed \u00b7 1 failed"));
    EXPECT_EQ(label("stationTally")->text(), QStringLiteral("Boards: 2 passed \u00b7 1 failed"));
    // The failures are in their rows; no box waits for the operator.
    EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.texts().join('\n').toStdString();
    EXPECT_EQ(m_boxes.beeps, 2) << "the failed board and the missing port";
    for (int row : {0, 1})
        EXPECT_EQ(flashOfRow(row, Logo.start, Logo.size), image + erased(int(Logo.size) - image.size()));

    // The dump: each port's bytes in a file of its own.
    chooseMode(QStringLiteral("Dump"));
    chooseFile(path(QStringLiteral("dump.bin")));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(marks(), (QList<Mark>{Mark::Passed, Mark::Passed, Mark::Passed, Mark::Gone}));
    for (int row = 0; row < Missing; ++row)
        EXPECT_EQ(readTestFile(path(QStringLiteral("dump-COM%1.bin").arg(21 + row))),
                  flashOfRow(row, Logo.start, Logo.size))
            << row;

    // The erase.
    chooseMode(QStringLiteral("Erase"));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(marks(), (QList<Mark>{Mark::Passed, Mark::Passed, Mark::Passed, Mark::Gone}));
    for (int row = 0; row < Missing; ++row)
        EXPECT_EQ(flashOfRow(row, Logo.start, Logo.size), erased(int(Logo.size))) << row;
    EXPECT_EQ(view()->countsText(0), QStringLiteral("3 passed \u00b7 0 failed"));
    EXPECT_EQ(label("stationTally")->text(), QStringLiteral("Boards: 8 passed \u00b7 1 failed"));
    EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.texts().join('\n').toStdString();

    // One record line per port and job, the missing port's too.
    const QList<QByteArray> lines = readTestFile(path(QStringLiteral("units.jsonl"))).split('\n');
    QMap<QString, QList<int>> codes;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        codes[record.value(QLatin1String("port")).toObject().value(QLatin1String("name")).toString()]
            << record.value(QLatin1String("outcome")).toObject().value(QLatin1String("exitCode")).toInt(-1);
    }
    EXPECT_EQ(codes.value(QStringLiteral("COM21")), (QList<int>{0, 0, 0}));
    EXPECT_EQ(codes.value(QStringLiteral("COM23")), (QList<int>{1, 0, 0}));
    EXPECT_EQ(codes.value(QStringLiteral("COM24")), (QList<int>{3, 3, 3}));
}

// A list that breaks the gang's rules is told when the window opens, naming
// the entry, and the window keeps its single port.
// A port's text from outside (another job's lock file, here) is shown as
// the characters it holds, in the row, its tooltip and the status line,
// never read as markup.
TEST_F(WindowTest, APortsTextShowsAsPlainTextInTheRowItsTooltipAndTheStatusLine)
{
    const QString device = QString::fromStdString(startBoardAt(31).devicePath());
    startBoardAt(32);
    const QString lockFile = PortClaim::lockFilePath(device);
    ASSERT_FALSE(lockFile.isEmpty());
    const QByteArray markup = "<font size=7 color=red>BIG</font> &amp; <b>bold</b>";
    writeTestFile(lockFile, markup + '\n');
    const auto removeLock = qScopeGuard([&] { QFile::remove(lockFile); });
    QFile holder(lockFile);
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
    ASSERT_EQ(::flock(holder.handle(), LOCK_EX), 0);
    const QString told = QStringLiteral("its lock file says \"%1\"").arg(QLatin1String(markup));

    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nGangPorts=COM31,COM32"}})));
    chooseMode(QStringLiteral("Erase"));
    chooseSection(QLatin1String(Logo.name));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    GangView* view = m_window->gangView();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->statusText(0).contains(told)) << view->statusText(0).toStdString();
    const QString toolTip = label("gangStatus0")->toolTip();
    EXPECT_EQ(shownToolTip(toolTip), view->statusText(0)) << toolTip.toStdString();

    // The single port's window, on the same port: its box shows plain text,
    // and its status line shows only the markup of its own mnemonics.
    ASSERT_TRUE(openWindow());
    chooseInList(list("serialPortList"), QStringLiteral("COM31"));
    chooseMode(QStringLiteral("Erase"));
    chooseSection(QLatin1String(Logo.name));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_FALSE(m_boxes.boxes.empty());
    EXPECT_TRUE(m_boxes.boxes.back().text.contains(told)) << m_boxes.texts().join('\n').toStdString();
    EXPECT_EQ(label("statusLine")->textFormat(), Qt::RichText);
}

TEST_F(WindowTest, AGangListThatBreaksTheRulesLeavesTheSinglePortLayout)
{
    const struct
    {
        const char* value;
        const char* message;
    } cases[] = {
        {"COM21,LPT1", "Entry 2 of the configuration's GangPorts, \"LPT1\", is not a port"},
        {"", "The configuration's GangPorts lists no ports"},
        {"COM21, COM22, com21",
         "Entry 3 of the configuration's GangPorts, \"com21\", names the port of entry 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        m_boxes.boxes.clear();
        ASSERT_TRUE(openWindow(quickConfig({{"[Config]", QByteArray("[Config]\r\nGangPorts=") + c.value}})));
        ASSERT_TRUE(processEventsUntil([this] { return !m_boxes.boxes.empty(); }, 5000));
        EXPECT_TRUE(m_boxes.boxes.front().text.contains(QLatin1String(c.message)))
            << m_boxes.texts().join('\n').toStdString();
        EXPECT_EQ(m_window->gangView(), nullptr);
        EXPECT_TRUE(list("serialPortList")->isVisible());
        EXPECT_TRUE(bar("mainProgressBar")->isVisible());
    }
}

// The gang's list names each port once by its words, but a COM name and
// the device behind it are one port, and two names can give one dump file:
// the job is refused with a box before any port opens, as quorvell-cli
// refuses it, and no board is touched.
TEST_F(WindowTest, AGangThatNamesOnePortTwiceOrDumpsTwiceIntoOneFileIsRefused)
{
    SimBoard& board = startBoardAt(41);
    const QString device = QString::fromStdString(board.devicePath());
    const QString byIdTwin =
        QStringLiteral("/dev/serial/by-id/") + device.mid(5).replace(QLatin1Char('/'), '_');
    struct Case
    {
        QString ports;
        const char* mode;
        QString refusal;
    };
    const Case cases[] = {
        {QStringLiteral("COM41,") + device, "Erase",
         QStringLiteral("COM41 and %1 are the same port (%1); give each port once.").arg(device)},
        {device + QLatin1Char(',') + byIdTwin, "Dump",
         QStringLiteral("The dumps of %1 and %2 would both go to %3.")
             .arg(device, byIdTwin,
                  path(QStringLiteral("dump-%1.bin").arg(device.mid(5).replace('/', '_'))))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ports.toStdString());
        m_boxes.boxes.clear();
        ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nGangPorts=" + c.ports.toUtf8()}})));
        ASSERT_TRUE(m_window->gangView());
        chooseMode(QLatin1String(c.mode));
        chooseSection(QLatin1String(Logo.name));
        if (QLatin1String(c.mode) == QLatin1String("Dump"))
            chooseFile(path(QStringLiteral("dump.bin")));
        clickAction();
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(m_boxes.texts(), QStringList{QStringLiteral("Error|") + c.refusal});
        EXPECT_EQ(board.bytesReceived(), 0u) << "no port was opened";
    }
}

// Repeat on the selected port: each board that restarts is the next job,
// the second fails, and the loop goes on to the third without a box.
TEST_F(WindowTest, RepeatRunsBoardAfterBoardUntilCancel)
{
    startBoardAt(31, {QStringLiteral("error:M#2")}, 200);
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nJobRecord=units.jsonl"}})));
    chooseInList(list("serialPortList"), QStringLiteral("COM31"));
    chooseMode(QStringLiteral("Erase"));
    chooseSection(QLatin1String(Logo.name));
    auto* repeat = m_window->findChild<QCheckBox*>(QStringLiteral("repeatBox"));
    ASSERT_TRUE(repeat);
    QTest::mouseClick(repeat, Qt::LeftButton);
    ASSERT_TRUE(repeat->isChecked());
    auto* mark = m_window->findChild<PassFailMark*>(QStringLiteral("stationMark"));
    EXPECT_TRUE(mark->isVisible());

    clickAction();
    EXPECT_FALSE(repeat->isEnabled());
    ASSERT_TRUE(processEventsUntil([this] {
        return label("stationTally")->text() == QStringLiteral("Boards: 2 passed \u00b7 1 failed");
    })) << label("stationTally")->text().toStdString();
    EXPECT_EQ(mark->mark(), Mark::Passed);
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("Cancel &Erase")) << "the loop goes on";
    EXPECT_EQ(m_boxes.beeps, 1) << "a beep for the failed board only";
    EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.texts().join('\n').toStdString();

    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Erase"));
    EXPECT_TRUE(repeat->isEnabled());
    EXPECT_EQ(recordExitCodes(readTestFile(path(QStringLiteral("units.jsonl")))).mid(0, 3),
              (QList<int>{0, 1, 0}));
}

// Whether another program could have COM comNumber now: the port's claim
// and the line are free. A worker that was answering an open when its job
// gave it up may take the line for a moment before it handles the stop, so
// the probe comes once the worker has settled.
bool portFreeForOthers(unsigned comNumber)
{
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    cnComm probe;
    const bool free = probe.open(comNumber, "115200,n,8,1");
    EXPECT_TRUE(free) << probe.lastError().toStdString();
    return free;
}

// Cancel with Repeat at the moment a board ends: as its job ends, or while
// the port is being opened again for the next board. The job runs on the
// window's own session, which outlives the station; either way the port
// is free once the loop has ended.
class WindowRepeatCancel : public WindowTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(WindowRepeatCancel, AsABoardEndsLeavesThePortFree)
{
    const bool whileReopening = GetParam();
    constexpr unsigned Com = 31;
    startBoardAt(Com); // the next board at once
    ASSERT_TRUE(openWindow());
    chooseInList(list("serialPortList"), QStringLiteral("COM31"));
    chooseMode(QStringLiteral("Erase"));
    chooseSection(QLatin1String(Logo.name));
    QTest::mouseClick(m_window->findChild<QCheckBox*>(QStringLiteral("repeatBox")), Qt::LeftButton);
    StationPort* port = nullptr;
    bool boardEnded = false;
    QObject::connect(&m_window->station(), &StationControl::started, [&](Station* station) {
        port = &station->port(0);
        QObject::connect(port, &StationPort::jobEnded, [&] {
            boardEnded = true;
            if (!whileReopening)
                QTest::mouseClick(button("actionButton"), Qt::LeftButton);
        });
    });
    clickAction();

    ASSERT_TRUE(processEventsUntil([&] { return boardEnded; }));
    if (whileReopening) {
        // Event by event, so that the Cancel comes before the worker's
        // answer to the open.
        QElapsedTimer clock;
        clock.start();
        while (!port->session().isOpeningPort()) {
            ASSERT_LT(clock.elapsed(), 10000) << "the port was not opened again";
            QCoreApplication::processEvents();
        }
        QTest::mouseClick(button("actionButton"), Qt::LeftButton);
    }
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(label("stationTally")->text(), QStringLiteral("Boards: 1 passed \u00b7 0 failed"));
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Erase"));
    portFreeForOthers(Com);
}

INSTANTIATE_TEST_SUITE_P(Moments, WindowRepeatCancel, ::testing::Bool(), [](const auto& info) {
    return info.param ? "while_the_port_opens_again" : "at_the_boards_end";
});

// A gang's dump whose file cannot be created on one port (a folder has
// taken its name since the job was planned): that row fails as soon as its
// port is open, and the port is free at once, while the other row dumps on.
TEST_F(WindowTest, AGangPortWhoseDumpFileCannotBeCreatedIsFreeAtOnce)
{
    startBoardAt(21);
    startBoardAt(22, {QStringLiteral("stall@dump:60000")});
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nGangPorts=COM21,COM22"}})));
    GangView* view = m_window->gangView();
    ASSERT_TRUE(view);
    chooseMode(QStringLiteral("Dump"));
    chooseSection(QLatin1String(Logo.name));
    chooseFile(path(QStringLiteral("dump.bin")));

    QTest::mouseClick(button("actionButton"), Qt::LeftButton);
    // The ports' answers are heard only once events are processed again.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("dump-COM21.bin"))));
    ASSERT_TRUE(processEventsUntil([&] { return view->mark(0) == Mark::Failed; }));
    EXPECT_TRUE(view->statusText(0).contains(QLatin1String("dump-COM21.bin")))
        << view->statusText(0).toStdString();
    portFreeForOthers(21);
    EXPECT_EQ(view->mark(1), Mark::Busy) << "the other row dumps on";
    EXPECT_EQ(m_window->jobs().state(), JobControl::State::Running);

    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.texts().join('\n').toStdString();
}

} // namespace
