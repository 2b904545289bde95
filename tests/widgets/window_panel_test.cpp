// The option panel and the serial port list: what start-up restores, what a
// change saves, what reaches the record, and what the operator sees.

#include "tests/widgets/windowfixture.h"

#include "platform/portdirectory.h"
#include "platform/profilestore.h"

#include <QTest>

namespace {

using WindowPanel = WindowTest;

// The width before the first press is kept, as the second press must bring back exactly that and
// not just something narrower.
TEST_F(WindowPanel, ToggleShowsAndHidesThePanel)
{
    ASSERT_TRUE(openWindow());
    const int narrow = m_window->width();
    QTest::mouseClick(button("optionPanelButton"), Qt::LeftButton);
    EXPECT_EQ(button("optionPanelButton")->text(), QStringLiteral("<<"));
    const QWidget* panel = m_window->findChild<QWidget*>("optionGroup");
    EXPECT_GT(m_window->width(), narrow);
    // The window must grow by enough: the panel's right edge may not lie beyond the window's.
    EXPECT_LE(panel->geometry().right(), m_window->width());
    QTest::mouseClick(button("optionPanelButton"), Qt::LeftButton);
    EXPECT_EQ(button("optionPanelButton")->text(), QStringLiteral(">>"));
    EXPECT_EQ(m_window->width(), narrow);
}

// Three lists are changed, but all six keys must be in the store, so that the next start does not
// mix saved choices with defaults.
TEST_F(WindowPanel, AChangeSavesAllSixAndTheNextStartRestoresThem)
{
    ASSERT_TRUE(openWindow());
    QTest::mouseClick(button("optionPanelButton"), Qt::LeftButton);
    chooseInList(list("chipTypeList"), QStringLiteral("TQ432"));
    chooseInList(list("xtalList"), QStringLiteral("13.5 MHz"));
    chooseInList(list("memSizeList"), QStringLiteral("256Mbit"));
    EXPECT_EQ(label("statusSummaryPart")->text(),
              QStringLiteral("TQ432 / 13.5 MHz / Parallel Flash / SDRAM / 256Mbit / full-page / "));
    // The store holds numbers, not the texts of the lists. They are not the codes of the board's
    // record either: TQ432 is saved as 17, while the record carries 32 for it.
    const struct
    {
        const char* key;
        int value;
    } saved[] = {{"ChipType", 17}, {"XTAL", 1},       {"MemType", 0},
                 {"MemSize", 2},   {"SdramModel", 0}, {"FlashIF", 0}};
    for (const auto& s : saved)
        EXPECT_EQ(ProfileStore::readInt(QStringLiteral("Config"), QLatin1String(s.key)), s.value) << s.key;

    // Opening again replaces the window, so what it shows now can have come from the store alone
    // and not from the lists set above.
    ASSERT_TRUE(openWindow());
    EXPECT_EQ(list("chipTypeList")->currentText(), QStringLiteral("TQ432"));
    EXPECT_EQ(list("xtalList")->currentText(), QStringLiteral("13.5 MHz"));
    EXPECT_EQ(list("memSizeList")->currentText(), QStringLiteral("256Mbit"));

    // A key that the configuration gives wins over the saved value.
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nXTAL=3"}})));
    // The store still says 1, which is 13.5 MHz; the 3 from the configuration selects 8 MHz.
    EXPECT_EQ(list("xtalList")->currentText(), QStringLiteral("8 MHz"));
}

TEST_F(WindowPanel, TheRecordOnTheLineCarriesThePanelsChoices)
{
    startBoard({}, 32);
    // The protected range has no list in the panel that this test sets; it comes from the
    // configuration, in decimal. 196608 is 0x30000 and 4096 is 0x1000.
    ASSERT_TRUE(
        openWindow(quickConfig({{"[Config]", "[Config]\r\nProtectedStart=196608\r\nProtectedLen=4096"}})));
    QTest::mouseClick(button("optionPanelButton"), Qt::LeftButton);
    chooseInList(list("chipTypeList"), QStringLiteral("TQ432"));
    chooseInList(list("flashIfList"), QStringLiteral("SPI Flash"));
    chooseInList(list("memTypeList"), QStringLiteral("DDRAM"));
    chooseInList(list("memSizeList"), QStringLiteral("128Mbit"));
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseMode(QStringLiteral("Erase"));
    chooseSection(QLatin1String(Logo.name));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));

    const SimJobResult job = boardJob();
    // The parameters mean something only if the board got the record, so the test stops here
    // otherwise.
    ASSERT_TRUE(job.recordReceived);
    EXPECT_EQ(job.params.chipCode, 32);
    // No crystal is chosen above, so this is the window's initial choice, sent in kHz: 27000 is 27
    // MHz.
    EXPECT_EQ(job.params.xtalKHz, 27000);
    EXPECT_EQ(job.params.flashIf, 1);
    EXPECT_EQ(job.params.memType, 1);
    EXPECT_EQ(job.params.memSize, 1);
    EXPECT_EQ(job.params.workMode, 1);
    EXPECT_EQ(job.params.sectionStart, Logo.start);
    EXPECT_EQ(job.params.sectionSize, Logo.size);
    EXPECT_EQ(job.params.protectedStart, 196608u);
    EXPECT_EQ(job.params.protectedLen, 4096u);
}

TEST_F(WindowPanel, PortListIsSortedAsTextWithEachDeviceAsTooltip)
{
    // Empty files take the place of devices. The list needs their paths, and no port is opened
    // here.
    const QString device3 = writeFile(QStringLiteral("dev3"), "");
    const QString device11 = writeFile(QStringLiteral("dev11"), "");
    PortDirectory::registerPort(3, device3);
    PortDirectory::registerPort(11, device11);
    PortDirectory::registerPort(150, writeFile(QStringLiteral("dev150"), ""));
    ASSERT_TRUE(openWindow());
    QComboBox* ports = list("serialPortList");
    const int com11 = ports->findText(QStringLiteral("COM11"));
    const int com3 = ports->findText(QStringLiteral("COM3"));
    ASSERT_GE(com11, 0);
    ASSERT_GE(com3, 0);
    // The names are compared as text: after "COM" the character '1' comes before '3', although 11
    // is the greater number.
    EXPECT_LT(com11, com3) << "COM11 sorts before COM3";
    EXPECT_EQ(ports->findText(QStringLiteral("COM150")), -1)
        << "names longer than five characters are left out";
    EXPECT_EQ(shownToolTip(ports->itemData(com3, Qt::ToolTipRole).toString()), device3);
    // The registrations are shared by the whole process, so they are taken back before other tests
    // build their lists.
    for (unsigned port : {3u, 11u, 150u})
        PortDirectory::unregisterPort(port);
}

TEST_F(WindowPanel, SavedPortIsTheNameUnlessTheConfigurationPinsThePosition)
{
    PortDirectory::registerPort(3, writeFile(QStringLiteral("dev3"), ""));
    PortDirectory::registerPort(11, writeFile(QStringLiteral("dev11"), ""));
    ASSERT_TRUE(openWindow());
    chooseInList(list("serialPortList"), QStringLiteral("COM3"));
    // The position is remembered now, because the list will be ordered differently after the next
    // port is registered.
    const int savedPosition = list("serialPortList")->currentIndex();
    chooseMode(QStringLiteral("Erase"));
    clickAction(); // no board behind COM3: the start fails, the choice is saved
    EXPECT_EQ(ProfileStore::readInt(QStringLiteral("Config"), QStringLiteral("COM")), savedPosition);

    // A new adapter shifts the positions; the saved name still wins.
    PortDirectory::registerPort(2, writeFile(QStringLiteral("dev2"), ""));
    // COM2 sorts between COM11 and COM3 and moves COM3 one place down. A window that restored the
    // saved position would now show another port.
    ASSERT_TRUE(openWindow());
    EXPECT_EQ(list("serialPortList")->currentText(), QStringLiteral("COM3"));

    // A configuration that pins the position keeps it.
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nCOM=0"}})));
    // COM3 is still the saved name, and yet the first entry is selected: a position written in the
    // configuration outranks it.
    EXPECT_EQ(list("serialPortList")->currentIndex(), 0);
    // A position beyond the list selects nothing.
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nCOM=500"}})));
    EXPECT_EQ(list("serialPortList")->currentIndex(), -1);
    for (unsigned port : {2u, 3u, 11u})
        PortDirectory::unregisterPort(port);
}

} // namespace

namespace {

TEST_F(WindowPanel, PortsPluggedInWhileTheProgramRunsAreOfferedWhenTheListOpens)
{
    PortDirectory::registerPort(3, writeFile(QStringLiteral("dev3"), ""));
    ASSERT_TRUE(openWindow());
    QComboBox* ports = list("serialPortList");
    chooseInList(ports, QStringLiteral("COM3"));
    // The port must be missing at first, or finding it later would prove nothing about the
    // refresh.
    EXPECT_EQ(ports->findText(QStringLiteral("COM11")), -1);

    PortDirectory::registerPort(11, writeFile(QStringLiteral("dev11"), ""));
    // Opening the list is what makes it look for ports again. It is closed at once, without a
    // pick, so the selection must survive by itself.
    ports->showPopup();
    ports->hidePopup();
    EXPECT_GE(ports->findText(QStringLiteral("COM11")), 0);
    EXPECT_EQ(ports->currentText(), QStringLiteral("COM3")) << "the selection stays on the name";
    // The new port goes to its sorted place ahead of COM3, not to the end. This shifts the index
    // of COM3, so a selection kept by index would have changed its name.
    EXPECT_LT(ports->findText(QStringLiteral("COM11")), ports->findText(QStringLiteral("COM3")));
    for (unsigned port : {3u, 11u})
        PortDirectory::unregisterPort(port);
}

} // namespace
