// The window's start-up against configuration texts, its clean-up, and the
// keys and closing rules of the window as a whole.

#include "tests/widgets/windowfixture.h"

#include "config/blockformat.h"

#include "config/workingfiles.h"
#include "platform/tempdir.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

namespace {

using WindowStartup = WindowTest;

// The option panel is not hidden but laid out to the right of the window's edge, so the narrow
// state is checked by positions as well as by the button's arrows.
TEST_F(WindowStartup, DefaultConfigurationOpensNarrowWithEveryListSelected)
{
    ASSERT_TRUE(openWindow());
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Quorvell"));
    EXPECT_EQ(button("optionPanelButton")->text(), QStringLiteral(">>"));
    EXPECT_TRUE(button("optionPanelButton")->isEnabled());
    const QWidget* panel = m_window->findChild<QWidget*>("optionGroup");
    EXPECT_GE(panel->x(), m_window->width()) << "the option panel lies beyond the narrow window";
    const QWidget* editorGroup = m_window->findChild<QWidget*>("editorGroup");
    EXPECT_LE(editorGroup->geometry().right(), m_window->width());

    EXPECT_EQ(list("modeList")->currentText(), QStringLiteral("Download"));
    EXPECT_TRUE(list("modeList")->isEnabled());
    // The nine sections have positions 0 to 8 and All is position 0. The tests that pin a section
    // count from there.
    EXPECT_EQ(list("sectionList")->count(), 9);
    EXPECT_EQ(list("sectionList")->currentText(), QStringLiteral("All"));
    EXPECT_TRUE(list("sectionList")->isEnabled());
    EXPECT_EQ(list("chipTypeList")->count(), 23);
    EXPECT_EQ(list("chipTypeList")->currentText(), QStringLiteral("TQ207V"));
    EXPECT_FALSE(list("sdramModeList")->isEnabled());
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));
    EXPECT_EQ(statusLine(), QStringLiteral("Sub Progress:"));

    EXPECT_EQ(label("statusVersionPart")->text(), QStringLiteral("<Config> V1.000"));
    // Each part of the summary is followed by its separator, the last one too, so the text ends in
    // a slash and a space.
    EXPECT_EQ(label("statusSummaryPart")->text(),
              QStringLiteral("TQ207V / 27 MHz / Parallel Flash / SDRAM / 64Mbit / full-page / "));
    // QRect::bottom() is the last row inside the rectangle, hence the height minus one.
    EXPECT_EQ(m_window->statusBar()->geometry().bottom(), m_window->height() - 1);
}

// The text must come back byte for byte, with its comment lines and CR LF ends. QPlainTextEdit
// gives its own text back with bare line feeds, so the comparison goes through editorText().
TEST_F(WindowStartup, EditorShowsTheConfigurationTextExactly)
{
    const QByteArray text = quickConfig({{"[Main]", ";a comment line\r\n[Main]"}});
    ASSERT_TRUE(openWindow(text));
    EXPECT_EQ(m_window->editorText(), text);
    EXPECT_TRUE(m_window->findChild<QPlainTextEdit*>("configEditor")->isReadOnly());
}

// The configured title takes the place of the whole caption; the program's name is not kept beside
// it.
TEST_F(WindowStartup, TitleReplacesTheCaption)
{
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nTitle=Line 3 flashing"}})));
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Line 3 flashing"));
}

// Section=3 selects Logo, counted from All at 0, and WorkMode=1 selects Erase. Both lists are
// locked from the start and must still be locked when a job has ended and the other controls are
// usable again.
TEST_F(WindowStartup, PinnedSectionAndWorkModeLockTheirListsAfterEveryJob)
{
    startBoard();
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nSection=3\r\nWorkMode=1"}})));
    EXPECT_EQ(list("sectionList")->currentText(), QStringLiteral("Logo"));
    EXPECT_FALSE(list("sectionList")->isEnabled());
    EXPECT_EQ(list("modeList")->currentText(), QStringLiteral("Erase"));
    EXPECT_FALSE(list("modeList")->isEnabled());
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Erase"));
    // Erase takes no file, so there is nothing to browse for.
    EXPECT_FALSE(button("browseButton")->isEnabled());

    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_FALSE(list("sectionList")->isEnabled());
    EXPECT_FALSE(list("modeList")->isEnabled());
    // Looks at what the board was told, so the pinned section is shown to reach the job and not
    // just the list.
    EXPECT_EQ(boardJob().params.sectionStart, Logo.start);
}

// Positions run from 0 to 8, so 9 is the first one beyond the table. The list falls back to All
// and stays usable, unlike a bad WorkMode, which leaves its list empty and locked.
TEST_F(WindowStartup, ASectionSettingBeyondTheTableLeavesTheListFree)
{
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nSection=9"}})));
    EXPECT_EQ(list("sectionList")->currentIndex(), 0);
    EXPECT_TRUE(list("sectionList")->isEnabled());
}

// Only the value 1 locks the panel button; 0, an empty value and a missing line leave it usable.
// The arrows stay the same in all four cases, since the setting never opens the panel.
TEST_F(WindowStartup, DisableEtcOptKeepsThePanelClosed)
{
    const struct
    {
        const char* line;
        bool enabled;
    } cases[] = {{"DisableEtcOpt=1", false}, {"DisableEtcOpt=0", true}, {"DisableEtcOpt=", true}, {"", true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(openWindow(quickConfig({{"[Config]", QByteArray("[Config]\r\n") + c.line}})));
        EXPECT_EQ(button("optionPanelButton")->isEnabled(), c.enabled) << c.line;
        EXPECT_EQ(button("optionPanelButton")->text(), QStringLiteral(">>"));
    }
}

TEST_F(WindowStartup, PositionsOutsideTheirListsLeaveThemEmptyAndRefuseTheStart)
{
    // The chip list has 23 entries, positions 0 to 22, so 30 selects nothing. MemSize=0x11 is read
    // as decimal: the digits end at the x, which leaves 0 and the first entry.
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nChipType=30\r\nMemSize=0x11"}})));
    EXPECT_EQ(list("chipTypeList")->currentIndex(), -1);
    EXPECT_EQ(list("memSizeList")->currentIndex(), 0) << "decimal reading stops at the x";
    // The empty chip type still contributes its separator, so the summary begins with a space and
    // a slash.
    EXPECT_EQ(label("statusSummaryPart")->text(),
              QStringLiteral(" / 27 MHz / Parallel Flash / SDRAM / 64Mbit / full-page / "));

    // Erase asks for no file, so the box that follows can only be about the chip type. It names
    // the configured position 30, although the list itself now reports -1.
    chooseMode(QStringLiteral("Erase"));
    clickAction();
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.texts().first(),
              QStringLiteral("Error|The configuration or the profile store selects position 30 of the Chip "
                             "Type list, which has no such entry. Choose an entry in the Chip Type list."));
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Erase")) << "nothing started";
}

// The mode list is empty and locked, so the operator can't correct it, and the refusal has to come
// when the action button is pressed. The whole list of boxes is compared, so a second box would
// fail too.
TEST_F(WindowStartup, AWorkModeThatIsNotAModeIsRefused)
{
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nWorkMode=5"}})));
    EXPECT_EQ(list("modeList")->currentIndex(), -1);
    EXPECT_FALSE(list("modeList")->isEnabled());
    clickAction();
    EXPECT_EQ(m_boxes.texts(),
              QStringList{QStringLiteral("Error|The configuration sets WorkMode=5, which is not a mode.")});
}

TEST_F(WindowStartup, NoSectionsRefusesTheStart)
{
    // Only the number of sections changes; the section entries stay in the text and must not be
    // listed.
    ASSERT_TRUE(openWindow(quickConfig({{"SegNumber=9", "SegNumber=0"}})));
    EXPECT_EQ(list("sectionList")->count(), 0);
    chooseMode(QStringLiteral("Erase"));
    clickAction();
    EXPECT_EQ(m_boxes.texts(), QStringList{QStringLiteral("Error|The configuration has no flash sections.")});
}

TEST_F(WindowStartup, LeftoversOfAnEarlierRunAreRemovedAndTheWorkingFilesGoAtTheEnd)
{
    const QString tempDir = PrivateTempDir();
    ASSERT_FALSE(tempDir.isEmpty());
    // The leftover directory holds a subdirectory with a file in it, so the clean-up has to remove
    // it recursively; a plain rmdir fails on a directory that is not empty.
    QDir().mkpath(tempDir + QStringLiteral("_res_tmp/_res_tmp/old/sub"));
    writeTestFile(tempDir + QStringLiteral("_res_tmp/_res_tmp/old/sub/file"), "x");
    writeTestFile(tempDir + QStringLiteral("_res_tmp/_res_tmp/_downloadres.tmp.gz"), "x");
    writeTestFile(tempDir + QStringLiteral("_tmp_command.exe"), "x");
    // This leftover lies in the test's own directory, not in the temporary one, so the clean-up
    // has to look in both places.
    writeTestFile(path(QStringLiteral("_tmp_flash.txt")), "x");

    ASSERT_TRUE(openWindow());
    EXPECT_FALSE(QFileInfo::exists(tempDir + QStringLiteral("_res_tmp/_res_tmp/old")));
    EXPECT_FALSE(QFileInfo::exists(tempDir + QStringLiteral("_res_tmp/_res_tmp/_downloadres.tmp.gz")));
    EXPECT_FALSE(QFileInfo::exists(tempDir + QStringLiteral("_tmp_command.exe")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("_tmp_flash.txt"))));
    // The clean-up at the start must spare the ini file that this run writes for itself.
    EXPECT_TRUE(QFileInfo::exists(WorkingFiles::iniPath(tempDir)));

    // Closing takes away the ini file and the whole _res_tmp directory, not just the old contents
    // that the start removed.
    closeWindow();
    EXPECT_FALSE(QFileInfo::exists(WorkingFiles::iniPath(tempDir)));
    EXPECT_FALSE(QFileInfo::exists(tempDir + QStringLiteral("_res_tmp")));
}

TEST_F(WindowStartup, AnUnreadableProgramStopsTheStartWithTheFileError)
{
    const QString program = path(QStringLiteral("missing-program"));
    m_realTimers = std::make_unique<QtWindowTimers>();
    // The window is built by hand so that the result of OnInitDialog can be read: false means the
    // start was given up. The timers belong to the fixture and so outlive this local window.
    CDownloadDlg window(ShellServices{m_boxes, m_files, *m_realTimers, program});
    EXPECT_FALSE(window.OnInitDialog());
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(program)) << m_boxes.boxes[0].text.toStdString();
}

// A key goes first to the widget with the focus and climbs to the window only if that widget
// ignores it. So Esc is tried on a button, a list, the editor and an edit field, and then on the
// window itself.
TEST_F(WindowStartup, EscNeverClosesTheWindow)
{
    ASSERT_TRUE(openWindow());
    for (const char* name : {"actionButton", "modeList", "configEditor", "fileEdit"}) {
        QWidget* control = m_window->findChild<QWidget*>(name);
        control->setFocus();
        QTest::keyClick(control, Qt::Key_Escape);
        EXPECT_TRUE(m_window->isVisible()) << name;
    }
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    EXPECT_TRUE(m_window->isVisible());
}

// Enter and Space press the push button that has the focus; only where no
// button has it does Enter press the default button, the action button.
TEST_F(WindowStartup, KeysPressTheFocusedButtonAndEnterElsewhereTheActionButton)
{
    ASSERT_TRUE(openWindow());
    // Names the one button a key must press. Each case checks the effects of all three, so a key
    // that presses two buttons fails as well.
    enum class Pressed { Browse, OptionPanel, Action };
    const struct
    {
        const char* focused;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Pressed pressed;
    } cases[] = {
        {"browseButton", Qt::Key_Return, Qt::NoModifier, Pressed::Browse},
        {"browseButton", Qt::Key_Enter, Qt::KeypadModifier, Pressed::Browse},
        {"browseButton", Qt::Key_Space, Qt::NoModifier, Pressed::Browse},
        {"optionPanelButton", Qt::Key_Return, Qt::NoModifier, Pressed::OptionPanel},
        {"optionPanelButton", Qt::Key_Space, Qt::NoModifier, Pressed::OptionPanel},
        {"actionButton", Qt::Key_Return, Qt::NoModifier, Pressed::Action},
        {"actionButton", Qt::Key_Space, Qt::NoModifier, Pressed::Action},
        {"sectionList", Qt::Key_Return, Qt::NoModifier, Pressed::Action},
        {"fileEdit", Qt::Key_Return, Qt::NoModifier, Pressed::Action},
        // After another button had the focus, the action button is the
        // default again.
        {"modeList", Qt::Key_Return, Qt::NoModifier, Pressed::Action},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.focused << " key " << std::hex << c.key);
        // The file dialogs are counted over the whole test, so a case compares with the count
        // before its key.
        const int dialogs = m_files.asked;
        // Each press of the panel button swaps the arrows: the first case opens the panel and the
        // next one closes it. Only a change from the text before the key tells of a press.
        const QString panelText = button("optionPanelButton")->text();
        m_boxes.boxes.clear();
        QWidget* control = m_window->findChild<QWidget*>(c.focused);
        control->setFocus();
        // Without the focus the key would prove nothing about the focused button, so the test
        // stops here.
        ASSERT_TRUE(control->hasFocus());
        QTest::keyClick(control, c.key, c.modifiers);

        EXPECT_EQ(m_files.asked - dialogs, c.pressed == Pressed::Browse ? 1 : 0) << "\"...\" pressed";
        EXPECT_EQ(button("optionPanelButton")->text() != panelText, c.pressed == Pressed::OptionPanel)
            << "\"<<\" pressed";
        // Without a file the action button's press is refused with a box.
        EXPECT_EQ(m_boxes.texts(), c.pressed == Pressed::Action
                                       ? QStringList{QStringLiteral("Error|Please choose to download files!")}
                                       : QStringList())
            << "the action button pressed";
    }
}

TEST_F(WindowStartup, TheWindowHasAMinimiseBox)
{
    ASSERT_TRUE(openWindow());
    // Qt::Dialog contains the Qt::Window bit, so testFlag(Qt::Window) would be true for a dialog
    // too. The type is masked out and compared as a whole.
    const Qt::WindowFlags flags = m_window->windowFlags();
    // A window of its own: window managers leave the box out on dialogs.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint)) << "the window has a fixed size";
}

TEST_F(WindowStartup, ClosingDuringAJobAsksAndStopsTheJobCleanly)
{
    const QByteArray contents = patternBytes(0x200000, 2);
    writeTestFile(path(QStringLiteral("flash.bin")), contents);
    // The board stalls in the dump, so the job is still running when the window is asked to close.
    startBoard({QStringLiteral("stall@dump:60000")});
    ASSERT_TRUE(openWindow());
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseMode(QStringLiteral("Dump"));
    chooseSection(QLatin1String(MainCode.name));
    // The dump's target already exists with contents of its own, which a stopped job must leave
    // alone.
    const QString dump = writeFile(QStringLiteral("dump.bin"), "an earlier dump");
    chooseFile(dump);
    clickAction();
    // The section streams into a temporary file beside the earlier one.
    ASSERT_TRUE(processEventsUntil([&] {
        const QStringList parts = partFiles(m_dir.path());
        // Waits until the part file has bytes in it; otherwise the test could close before there
        // was anything to clean up.
        return !parts.isEmpty() && QFileInfo(path(parts.front())).size() > 0;
    }));

    // The operator says no: the job goes on.
    m_boxes.answers.push_back(BoxService::Answer::No);
    // close() returns false when the window refuses the close event. The answer was queued
    // beforehand, because the question is asked inside this call.
    EXPECT_FALSE(m_window->close());
    EXPECT_TRUE(m_window->isVisible());
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("A job is running. Stop it and close?"));
    // No is the default, so a careless Enter keeps the job going.
    EXPECT_EQ(m_boxes.boxes[0].defaultAnswer, BoxService::Answer::No);
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("Cancel D&ump"));

    // Yes: the job stops, and the earlier file is as it was.
    m_boxes.answers.push_back(BoxService::Answer::Yes);
    EXPECT_TRUE(m_window->close());
    // The dump file must be closed and its part file gone by the time close() returns; nothing
    // here waits for the worker afterwards.
    EXPECT_FALSE(m_window->session().shared().m_fileDump.isOpen());
    EXPECT_EQ(readTestFile(dump), QByteArray("an earlier dump"));
    EXPECT_TRUE(partFiles(m_dir.path()).isEmpty());
}

// One flipped bit must not turn the pinned settings off in silence: the
// window says so in a box and in its caption, shows the damaged text in the
// editor for repair, and refuses every job.
TEST_F(WindowStartup, ADamagedBlockIsToldAndNoJobRuns)
{
    const QByteArray text = quickConfig({{";WorkMode=0", "WorkMode=1"}, {";Title=Quorvell", "Title=Line 3"}});
    const QString program = programWithConfig(text);
    QByteArray bytes = readTestFile(program);
    const qsizetype flipped = bytes.indexOf("Title=Line 3") + 6;
    bytes[flipped] = char(bytes[flipped] ^ 0x01);
    writeTestFile(program, bytes);

    ASSERT_TRUE(openWindowOn(program));
    // The box may come after the window is open, so the events run until it is there.
    ASSERT_TRUE(processEventsUntil([&] { return !m_boxes.boxes.empty(); }));
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(m_boxes.boxes[0].text.startsWith(
        QStringLiteral("The configuration block of %1 is damaged: its text does not match its check value")
            .arg(program)))
        << m_boxes.boxes[0].text.toStdString();
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Quorvell (configuration damaged)"));
    QByteArray damagedText = text;
    // The editor must show the text as it stands in the file, with the changed letter, and not the
    // text the block was made from.
    damagedText[damagedText.indexOf("Title=Line 3") + 6] = char(bytes[flipped]);
    EXPECT_EQ(m_window->editorText(), damagedText);

    // The built-in text stands in (nothing pinned), but no job starts on it.
    chooseMode(QStringLiteral("Erase"));
    clickAction();
    ASSERT_EQ(m_boxes.boxes.size(), 2u);
    EXPECT_EQ(m_boxes.boxes[1].text, m_boxes.boxes[0].text);
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Erase"));
}

// A real program, whose headers tell where its image ends: one changed
// byte in its last eight (the block's start) leaves a damaged block, not
// the built-in configuration without the pinned settings.
TEST_F(WindowStartup, AChangedByteInTheTrailerIsADamagedBlock)
{
    QByteArray bytes = readTestFile(QStringLiteral(QUORVELL_CLI_PROGRAM));
    const QByteArray text = quickConfig({{";WorkMode=0", "WorkMode=1"}});
    std::string block;
    // The size is taken before the block is appended, so it is the offset at which the block will
    // start.
    ASSERT_TRUE(ConfigBlock::MakeBlock(std::string_view(text.constData(), std::size_t(text.size())),
                                       std::uint64_t(bytes.size()), &block));
    bytes += QByteArray::fromStdString(block);
    // The last byte of the file belongs to the recorded start of the block. With that wrong the
    // block can't be found from the end, and only the bytes beyond the program's image show that
    // there was one. Hence a different message from the one for a failed check value.
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x80);
    const QString program = writeFile(QStringLiteral("quorvell"), bytes);

    ASSERT_TRUE(openWindowOn(program));
    ASSERT_TRUE(processEventsUntil([&] { return !m_boxes.boxes.empty(); }));
    EXPECT_TRUE(m_boxes.boxes[0].text.startsWith(
        QStringLiteral("The configuration block of %1 is damaged: bytes follow the program's own image")
            .arg(program)))
        << m_boxes.boxes[0].text.toStdString();
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Quorvell (configuration damaged)"));
}

// The counterpart of closing during a job: without one the window closes at once and shows no box.
TEST_F(WindowStartup, ClosingWhenIdleAsksNothing)
{
    ASSERT_TRUE(openWindow());
    EXPECT_TRUE(m_window->close());
    EXPECT_TRUE(m_boxes.boxes.empty());
}

} // namespace

namespace {

TEST_F(WindowStartup, AboutItemOpensTheAboutDialogOnlyWithoutATitle)
{
    ASSERT_TRUE(openWindow());
    std::unique_ptr<QMenu> menu = m_window->createContextMenu();
    auto* about = menu->findChild<QAction*>("aboutAction");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("&About Me..."));
    EXPECT_TRUE(menu->actions().first()->isSeparator());

    // The operator reads the box and closes it.
    QString shown;
    // The dialog holds trigger() until it is closed, so the timer must be running before the call.
    // It ticks every 10 ms inside the dialog's event loop, finds the dialog by its class name,
    // notes its title and closes it.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->inherits("CAboutBox")) {
                shown = widget->windowTitle();
                widget->close();
            }
        }
    });
    closer.start(10);
    about->trigger();
    closer.stop();
    // The title is set only when the dialog was found, so an empty one means it was not shown.
    EXPECT_FALSE(shown.isEmpty()) << "the about dialog was shown";

    // A configured title leaves the context menu with no entries at all; the separator goes along
    // with the about item.
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nTitle=Line 3"}})));
    EXPECT_TRUE(m_window->createContextMenu()->actions().isEmpty());
}

// The about dialog's link tells a failed open through the window's box
// service, like every other box of the window.
TEST_F(WindowStartup, TheAboutLinksErrorBoxGoesThroughTheWindowsBoxes)
{
    ASSERT_TRUE(openWindow());
    // The opener's failure has to be set before the link is clicked, as the click is what asks it
    // to open the address.
    m_opener.result = LinkOpenCode::NoAssociation;
    std::unique_ptr<QMenu> menu = m_window->createContextMenu();
    auto* about = menu->findChild<QAction*>("aboutAction");
    ASSERT_NE(about, nullptr);

    bool clicked = false;
    int systemBoxes = 0;
    QTimer operatorSteps;
    QObject::connect(&operatorSteps, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // A box that bypasses the window's box service would wait for a
            // person; it is counted and closed.
            if (widget->isVisible() && widget->inherits("QMessageBox")) {
                ++systemBoxes;
                widget->close();
            }
            if (!widget->isVisible() || !widget->inherits("CAboutBox"))
                continue;
            // The link is clicked once even if the timer ticks again before the dialog has gone,
            // so one opened address and one box can be expected below.
            if (!clicked) {
                QTest::mouseClick(widget->findChild<QWidget*>("linkWebAddress"), Qt::LeftButton);
                clicked = true;
            }
            // Closing the dialog lets trigger() return.
            widget->close();
        }
    });
    operatorSteps.start(10);
    about->trigger();
    operatorSteps.stop();

    // If the dialog was not found the link was not clicked, and the checks below would say
    // nothing.
    ASSERT_TRUE(clicked);
    EXPECT_EQ(systemBoxes, 0);
    // The opener was asked exactly once, and its failure gave one box and one beep, both through
    // the window's own service.
    EXPECT_EQ(m_opener.opened.size(), 1);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(m_boxes.boxes[0].text.startsWith(QStringLiteral("Unable to open hyperlink:")))
        << m_boxes.boxes[0].text.toStdString();
    EXPECT_EQ(m_boxes.beeps, 1);
}

} // namespace
