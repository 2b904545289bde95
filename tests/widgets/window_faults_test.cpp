// What goes wrong, through the window: refused starts, a port that does not
// open, boards that fail, a port that vanishes. The window shows the status
// and the box, its controls return to idle, and the next job works.

#include "tests/widgets/windowfixture.h"

#include "platform/portdirectory.h"

#include "platform/profilestore.h"

#include <QFile>

#include <sys/stat.h>

namespace {

using WindowFaults = WindowTest;

TEST_F(WindowFaults, StartsWithoutAFileAreRefusedButTheChoiceOfPortIsSaved)
{
    ASSERT_TRUE(openWindow());
    clickAction();
    chooseMode(QStringLiteral("Dump"));
    clickAction();
    EXPECT_EQ(m_boxes.texts(), (QStringList{QStringLiteral("Error|Please choose to download files!"),
                                            QStringLiteral("Error|Please choose to dump files!")}));
    EXPECT_EQ(m_boxes.boxes[0].icon, BoxService::Icon::Warning);
    EXPECT_EQ(ProfileStore::readInt(QStringLiteral("Config"), QStringLiteral("COM")), 0);
}

TEST_F(WindowFaults, AFileLongerThanTheSectionIsRefusedUnlessItIsAWholeImage)
{
    startBoard();
    ASSERT_TRUE(openWindow());
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseSection(QLatin1String(Logo.name));
    chooseFile(writeFile(QStringLiteral("long.bin"), patternBytes(Logo.size + 1, 1)));
    clickAction();
    EXPECT_EQ(m_boxes.texts(), QStringList{QStringLiteral("Error|File length out of the segment size!")});
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));

    // Exactly the section's length is accepted.
    m_boxes.boxes.clear();
    const QByteArray exact = patternBytes(Logo.size, 2);
    chooseFile(writeFile(QStringLiteral("exact.bin"), exact));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_EQ(flash(Logo.start, Logo.size), exact);
}

TEST_F(WindowFaults, AWholeImageShowsTheRangeItGivesBeforeTheDownloadStarts)
{
    startBoard();
    ASSERT_TRUE(openWindow());
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseSection(QLatin1String(Logo.name));
    QByteArray whole = patternBytes(0x134000, 3);
    whole.replace(0, 4, QByteArray("\xaa\x55\xaa\x55", 4));
    chooseFile(writeFile(QStringLiteral("whole.bin"), whole));
    EXPECT_EQ(statusLine(), QStringLiteral("Whole flash image: 0x00130000-0x00133FFF taken"));
    chooseSection(QLatin1String(MainCode.name));
    EXPECT_EQ(statusLine(), QStringLiteral("Whole flash image: 0x00010000-0x0012FFFF taken"));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_EQ(flash(MainCode.start, MainCode.size), whole.mid(MainCode.start, MainCode.size));
}

TEST_F(WindowFaults, ADumpTargetThatIsNoFileIsRefusedBeforeThePort)
{
    const QString fifo = path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    PortDirectory::registerPort(BoardPort, path(QStringLiteral("unplugged")));
    ASSERT_TRUE(openWindow());
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseMode(QStringLiteral("Dump"));
    chooseFile(fifo);
    clickAction();
    // Refused before the port: no "Can't open port!" for the missing device.
    EXPECT_EQ(
        m_boxes.texts(),
        QStringList{QStringLiteral("Error|%1 is not a regular file: it is a named pipe (FIFO).").arg(fifo)});
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("D&ump"));
}

TEST_F(WindowFaults, ChangingTheModeClearsTheChosenFile)
{
    ASSERT_TRUE(openWindow());
    chooseFile(writeFile(QStringLiteral("image.bin"), "abc"));
    EXPECT_FALSE(m_window->findChild<QLineEdit*>("fileEdit")->text().isEmpty());
    chooseMode(QStringLiteral("Erase"));
    EXPECT_TRUE(m_window->findChild<QLineEdit*>("fileEdit")->text().isEmpty());
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Erase"));
}

TEST_F(WindowFaults, APortThatDoesNotOpenSaysWhyAndTheWindowStaysIdle)
{
    PortDirectory::registerPort(BoardPort, path(QStringLiteral("unplugged")));
    ASSERT_TRUE(openWindow());
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseMode(QStringLiteral("Erase"));
    clickAction();
    ASSERT_TRUE(processEventsUntil([&] { return !m_boxes.boxes.empty(); }));
    EXPECT_EQ(
        m_boxes.texts(),
        QStringList{QStringLiteral("Error|Can't open port!\nCOM7 (%1) cannot be opened: the device does not "
                                   "exist; is the adapter plugged in?")
                        .arg(path(QStringLiteral("unplugged")))});
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Erase"));
    EXPECT_TRUE(list("modeList")->isEnabled());

    // The board comes; the next start works.
    m_boxes.boxes.clear();
    startBoard();
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
}

TEST_F(WindowFaults, ADumpFileThatCannotBeCreatedReleasesThePort)
{
    startBoard();
    ASSERT_TRUE(openWindow());
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseMode(QStringLiteral("Dump"));
    chooseSection(QLatin1String(Logo.name));
    const QString unwritable = path(QStringLiteral("no-such-dir/dump.bin"));
    chooseFile(unwritable);
    clickAction();
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(unwritable)) << m_boxes.boxes[0].text.toStdString();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("D&ump"));
    EXPECT_TRUE(list("serialPortList")->isEnabled());

    // The port was released: a dump into a good file runs.
    m_boxes.boxes.clear();
    chooseFile(path(QStringLiteral("dump.bin")));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_EQ(readTestFile(path(QStringLiteral("dump.bin"))).size(), qsizetype(Logo.size));
}

struct BoardFaultCase
{
    const char* fault;
    const char* mode;
    const char* status; // the status line at the end
    const char* box;    // the start of the box's text; nullptr for none
};

std::ostream& operator<<(std::ostream& out, const BoardFaultCase& c)
{
    return out << c.fault << " in " << c.mode;
}

class WindowBoardFault : public WindowTest, public ::testing::WithParamInterface<BoardFaultCase>
{
};

TEST_P(WindowBoardFault, ShowsTheStatusAndTheBoxAndTheNextJobWorks)
{
    const BoardFaultCase& c = GetParam();
    startBoard({QLatin1String(c.fault) + QStringLiteral("#1")});
    ASSERT_TRUE(openWindow());
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseMode(QLatin1String(c.mode));
    chooseSection(QLatin1String(Logo.name));
    const QString file = QLatin1String(c.mode) == QLatin1String("Dump")
                             ? path(QStringLiteral("dump.bin"))
                             : writeFile(QStringLiteral("image.bin"), patternBytes(20000, 2));
    if (QLatin1String(c.mode) != QLatin1String("Erase"))
        chooseFile(file);
    clickAction();
    ASSERT_TRUE(waitUntilIdle()) << statusLine().toStdString();
    EXPECT_TRUE(statusLine().contains(QLatin1String(c.status))) << statusLine().toStdString();
    if (c.box) {
        ASSERT_FALSE(m_boxes.boxes.empty());
        EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Error"));
        EXPECT_TRUE(m_boxes.boxes[0].text.startsWith(QLatin1String(c.box)))
            << m_boxes.boxes[0].text.toStdString();
    } else {
        EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.texts().join('\n').toStdString();
    }
    EXPECT_TRUE(list("modeList")->isEnabled());
    EXPECT_TRUE(list("serialPortList")->isEnabled());

    if (QLatin1String(c.fault).startsWith(QLatin1String("vanish")))
        return; // the board has gone for good
    m_boxes.boxes.clear();
    if (QLatin1String(c.mode) != QLatin1String("Erase"))
        chooseFile(file);
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_TRUE(m_boxes.boxes.empty());
}

const BoardFaultCase BoardFaultCases[] = {
    {"error:N", "Download", "Decompress file error", "Decompress file error"},
    {"error:M@erase", "Erase", "flash initialization error", "flash initialization error"},
    {"reject", "Download", "Invalid bin file.The hardware version is incorrect.", nullptr},
    {"bad-v-check", "Download", "Send data error!", "Send data error!"},
    {"bad-w-check", "Download", "Send data error!", "Send data error!"},
    {"vanish@dump", "Dump", "has gone", "COM7"},
};

INSTANTIATE_TEST_SUITE_P(Faults, WindowBoardFault, ::testing::ValuesIn(BoardFaultCases));

} // namespace
