// The configuration editor through the real window: the unlock sequence,
// the questions when it loses the focus, and the hand-offs to the updater,
// one of them end to end with the real updater and a real program file.

#include "tests/widgets/windowfixture.h"

#include "config/blockformat.h"
#include "config/configfile.h"
#include "config/workingfiles.h"
#include "platform/tempdir.h"
#include "updater/handoffsettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <unistd.h>

namespace {

const Qt::Key First = static_cast<Qt::Key>(UnlockFirstLetter);
const Qt::Key Second = static_cast<Qt::Key>(UnlockSecondLetter);

class WindowEditor : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ConfigEditor::ResetUnlockProgress();
    }

    QPlainTextEdit* editor() const { return m_window->findChild<QPlainTextEdit*>("configEditor"); }

    void type(const std::vector<Qt::Key>& keys)
    {
        for (Qt::Key key : keys)
            QTest::keyClick(editor(), key);
    }
    void unlock()
    {
        editor()->setFocus();
        type({First, Second, Qt::Key_Return});
        ASSERT_FALSE(m_window->isEditorLocked());
    }
    // The operator clicks into another control.
    void leaveEditor() { list("modeList")->setFocus(); }

    QString handoffText() const { return path(QStringLiteral("_tmp_flash.txt")); }
};

TEST_F(WindowEditor, UnlockSequences)
{
    // Tab: the focus goes elsewhere and comes back between the keys.
    const Qt::Key Leave = Qt::Key_unknown;
    struct Case
    {
        const char* name;
        std::vector<Qt::Key> keys;
        bool unlocked;
    };
    const Case cases[] = {
        {"the sequence", {First, Second, Qt::Key_Return}, true},
        {"keypad Enter", {First, Second, Qt::Key_Enter}, true},
        {"other keys in between", {First, Qt::Key_A, Qt::Key_5, Second, Qt::Key_Space, Qt::Key_Return}, true},
        {"focus leaves and returns", {First, Leave, Second, Leave, Qt::Key_Return}, true},
        {"second before first", {Second, First, Second, Qt::Key_Return}, true},
        {"second letter only", {Second, Qt::Key_Return}, false},
        {"no Enter", {First, Second}, false},
        {"Enter too early", {First, Qt::Key_Return, Second}, false},
    };
    for (const Case& c : cases) {
        ConfigEditor::ResetUnlockProgress();
        ASSERT_TRUE(openWindow());
        m_boxes.boxes.clear();
        const QString before = editor()->toPlainText();
        editor()->setFocus();
        for (Qt::Key key : c.keys) {
            if (key == Leave) {
                leaveEditor();
                editor()->setFocus();
            } else {
                QTest::keyClick(editor(), key);
            }
        }
        EXPECT_EQ(!m_window->isEditorLocked(), c.unlocked) << c.name;
        EXPECT_EQ(!editor()->isReadOnly(), c.unlocked) << c.name;
        EXPECT_EQ(editor()->toPlainText(), before) << c.name << ": no key reached the text";
        EXPECT_TRUE(m_boxes.boxes.empty()) << c.name << ": " << m_boxes.texts().join('\n').toStdString();
    }
}

TEST_F(WindowEditor, ProgressOutlivesALock)
{
    ASSERT_TRUE(openWindow());
    editor()->setFocus();
    type({First});
    // Another window of the same run keeps the progress.
    ASSERT_TRUE(openWindow());
    editor()->setFocus();
    type({Second, Qt::Key_Return});
    EXPECT_FALSE(m_window->isEditorLocked());
}

TEST_F(WindowEditor, LeavingWithoutAChangeAsksToWithdraw)
{
    ASSERT_TRUE(openWindow());
    unlock();
    m_boxes.answers.push_back(BoxService::Answer::Cancel);
    leaveEditor();
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    const auto& box = m_boxes.boxes[0];
    EXPECT_EQ(box.caption, QStringLiteral("Information"));
    EXPECT_EQ(box.text, QStringLiteral("Are you sure to withdraw from the editbox?"));
    EXPECT_EQ(box.icon, BoxService::Icon::Information);
    EXPECT_EQ(box.buttons, BoxService::Buttons::OkCancel);
    EXPECT_EQ(box.defaultAnswer, BoxService::Answer::Cancel);
    EXPECT_TRUE(editor()->hasFocus()) << "Cancel gives the focus back";
    EXPECT_FALSE(m_window->isEditorLocked());

    m_boxes.answers.push_back(BoxService::Answer::Ok);
    leaveEditor();
    EXPECT_EQ(m_boxes.boxes.size(), 2u);
    EXPECT_TRUE(m_window->isEditorLocked());
    EXPECT_TRUE(editor()->isReadOnly());
}

TEST_F(WindowEditor, LeavingAfterAChangeAsksToSave)
{
    ASSERT_TRUE(openWindow());
    const QByteArray original = m_window->editorText();
    unlock();
    type({Qt::Key_X});
    const QByteArray changed = m_window->editorText();
    ASSERT_NE(changed, original);

    // Cancel: the editor keeps the change and the focus.
    m_boxes.answers.push_back(BoxService::Answer::Cancel);
    leaveEditor();
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("Are you sure to save your changes?"));
    EXPECT_EQ(m_boxes.boxes[0].buttons, BoxService::Buttons::YesNoCancel);
    EXPECT_EQ(m_boxes.boxes[0].defaultAnswer, BoxService::Answer::Cancel);
    EXPECT_EQ(m_window->editorText(), changed);
    EXPECT_TRUE(editor()->hasFocus());

    // No: the text of the moment of unlocking comes back, locked.
    m_boxes.answers.push_back(BoxService::Answer::No);
    leaveEditor();
    EXPECT_EQ(m_window->editorText(), original);
    EXPECT_TRUE(m_window->isEditorLocked());
    EXPECT_FALSE(QFileInfo::exists(handoffText()));
}

// A save keeps the bytes of every line the operator did not edit: a
// comment in a Western code page, lines that end in LF alone. The edited
// line keeps its own line end.
TEST_F(WindowEditor, ASaveChangesOnlyTheLinesTheOperatorEdited)
{
    const QByteArray text = quickConfig({{"[Main]", ";Gr\xFC\xDF"
                                                    "e aus K\xF6ln\n;\xE9t\xE9 UTF-8: caf\xC3\xA9\n[Main]"},
                                         {"SegNumber=9\r\n", "SegNumber=9\n"}});
    ASSERT_TRUE(openWindow(text));
    EXPECT_EQ(m_window->editorText(), text);
    EXPECT_TRUE(editor()->toPlainText().startsWith(QStringLiteral(";Gr\u00FC\u00DF"
                                                                  "e aus K\u00F6ln\n")))
        << editor()->toPlainText().left(40).toStdString();

    unlock();
    // The operator adds a character to the end of "SegNumber=9".
    QTextCursor cursor = editor()->document()->find(QStringLiteral("SegNumber=9"));
    ASSERT_FALSE(cursor.isNull());
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor()->setTextCursor(cursor);
    QTest::keyClick(editor(), Qt::Key_0);

    QByteArray expected = text;
    expected.replace("SegNumber=9\n", "SegNumber=90\n");
    EXPECT_EQ(m_window->editorText(), expected);
}

TEST_F(WindowEditor, CtrlRDoesNothingInTheLockedEditor)
{
    ASSERT_TRUE(openWindow());
    editor()->setFocus();
    QTest::keyClick(editor(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(m_boxes.boxes.empty());
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_window->result(), 0);
}

TEST_F(WindowEditor, AHandoffWhileAJobRunsIsRefusedAndTheTextKept)
{
    startBoard({QStringLiteral("silent")});
    ASSERT_TRUE(openWindow());
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseMode(QStringLiteral("Erase"));
    clickAction();
    ASSERT_EQ(button("actionButton")->text(), QStringLiteral("Cancel &Erase"));

    unlock();
    QTest::keyClick(editor(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(m_boxes.boxes[0].text.startsWith(QLatin1String("A job is running.")));

    type({Qt::Key_X});
    const QByteArray changed = m_window->editorText();
    m_boxes.answers.push_back(BoxService::Answer::Yes);
    leaveEditor();
    EXPECT_TRUE(m_boxes.boxes.back().text.startsWith(QLatin1String("A job is running.")));
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_window->editorText(), changed);
    EXPECT_FALSE(QFileInfo::exists(handoffText()));
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("Cancel &Erase")) << "the job goes on";
}

TEST_F(WindowEditor, AHandoffFileThatCannotBeWrittenKeepsTheProgramOpen)
{
    ASSERT_TRUE(openWindow());
    // Start-up has removed an old hand-off file; a folder in its place
    // cannot be removed that way, nor written.
    ASSERT_TRUE(QDir().mkpath(handoffText()));
    unlock();
    type({Qt::Key_X});
    const QByteArray changed = m_window->editorText();
    m_boxes.answers.push_back(BoxService::Answer::Yes);
    leaveEditor();
    ASSERT_EQ(m_boxes.boxes.size(), 2u);
    EXPECT_EQ(m_boxes.boxes[1].caption, QStringLiteral("Error"));
    EXPECT_TRUE(m_boxes.boxes[1].text.contains(handoffText())) << m_boxes.boxes[1].text.toStdString();
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_window->result(), 0);
    EXPECT_EQ(m_window->editorText(), changed);
    EXPECT_FALSE(m_window->isEditorLocked());
}

TEST_F(WindowEditor, AFailedUpdatesReportIsShownOnceAtTheNextStart)
{
    const QString tempDir = PrivateTempDir();
    writeTestFile(WorkingFiles::updaterFailurePath(tempDir), "quorvell is still running; close it\n");
    ASSERT_TRUE(openWindow());
    ASSERT_TRUE(processEventsUntil([&] { return !m_boxes.boxes.empty(); }, 5000));
    EXPECT_EQ(m_boxes.texts(),
              QStringList{QStringLiteral("Error|The last change of the configuration did not "
                                         "take effect:\nquorvell is still running; close it")});
    EXPECT_FALSE(QFileInfo::exists(WorkingFiles::updaterFailurePath(tempDir)));

    m_boxes.boxes.clear();
    ASSERT_TRUE(openWindow());
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_boxes.boxes.empty());
}

// The whole hand-off, with the real updater on a real program file: a copy
// of quorvell-cli stands in for the program, since its --show-config shows
// the configuration that a restarted program reads.
class WindowHandoff : public WindowEditor
{
protected:
    QString program() const { return path(QStringLiteral("quorvell")); }

    bool openOnProgram()
    {
        closeWindow();
        m_realTimers = std::make_unique<QtWindowTimers>();
        m_window = std::make_unique<CDownloadDlg>(ShellServices{m_boxes, m_files, *m_realTimers, program()});
        if (!m_window->OnInitDialog())
            return false;
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get());
    }

    QByteArray shownConfig() const
    {
        QProcess cli;
        cli.start(program(), {QStringLiteral("--show-config")});
        if (!cli.waitForFinished(10000))
            return "<did not end>";
        return cli.readAllStandardOutput();
    }

    // Waits until the updater has changed the program's configuration.
    bool waitForConfig(const QByteArray& expected)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            if (shownConfig() == expected)
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    // The program file carries the quick configuration, so that a restore
    // shows.
    void SetUp() override
    {
        WindowEditor::SetUp();
        QFile built(QStringLiteral(QUORVELL_CLI_PROGRAM));
        ASSERT_TRUE(built.open(QIODevice::ReadOnly));
        const QByteArray bytes = built.readAll();
        const QByteArray text = quickConfig();
        std::string block;
        ASSERT_TRUE(ConfigBlock::MakeBlock(std::string_view(text.constData(), std::size_t(text.size())),
                                           std::uint64_t(bytes.size()), &block));
        writeTestFile(program(), bytes + QByteArray::fromStdString(block));
        ASSERT_TRUE(QFile::setPermissions(program(), QFile::permissions(program()) | QFileDevice::ExeOwner));
        ASSERT_EQ(shownConfig(), text);
    }
};

TEST_F(WindowHandoff, SaveWritesTheTextAndTheUpdaterInstallsIt)
{
    ASSERT_TRUE(openOnProgram());
    unlock();
    editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor(), QStringLiteral("; saved through the window"));
    QTest::keyClick(editor(), Qt::Key_Return);
    const QByteArray text = m_window->editorText();
    ASSERT_TRUE(text.endsWith("; saved through the window\r\n"));

    m_boxes.answers.push_back(BoxService::Answer::Yes);
    leaveEditor();
    EXPECT_EQ(m_boxes.texts().last(), QStringLiteral("Information|The program to be restarted!"));
    EXPECT_EQ(m_window->result(), QDialog::Accepted) << "the window closes through its OK path";
    EXPECT_EQ(readTestFile(handoffText()), text);
    EXPECT_EQ(QFileInfo(WorkingFiles::updaterPath(PrivateTempDir())).size(), 131072);
    EXPECT_TRUE(waitForConfig(text)) << shownConfig().toStdString();
}

TEST_F(WindowHandoff, RestoreBringsBackTheBuiltInConfiguration)
{
    ASSERT_TRUE(openOnProgram());
    unlock();
    QTest::keyClick(editor(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(m_boxes.texts(),
              QStringList{
                  QStringLiteral("Information|To restore the configuration.\nThe program to be restarted!")})
        << "no question while the restore is pending";
    EXPECT_EQ(m_window->result(), QDialog::Accepted);
    EXPECT_TRUE(waitForConfig(DefaultConfigText()));
}

// The private folder swapped while the box before the hand-off waits for
// the operator (as another user could through a folder above it that they
// may write), with a script of theirs in place of the updater: the updater
// that was written runs, and their script never does.
TEST_F(WindowHandoff, AFolderSwappedWhileTheBoxWaitsCannotRunAnotherProgram)
{
    ASSERT_TRUE(openOnProgram());
    const QString privateDir = QDir::tempPath() + QStringLiteral("/quorvell-%1").arg(::getuid());
    const QString moved = QDir::tempPath() + QStringLiteral("/moved");
    const QString marker = path(QStringLiteral("their-script-ran"));
    m_boxes.whileOpen = [&](const RecordingBoxService::Box& box) {
        if (box.caption != QLatin1String("Information"))
            return;
        ASSERT_TRUE(QDir().rename(privateDir, moved));
        ASSERT_TRUE(QDir().mkpath(privateDir));
        const QString script = privateDir + QStringLiteral("/_tmp_command.exe");
        writeTestFile(script, "#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n");
        ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    };
    unlock();
    QTest::keyClick(editor(), Qt::Key_R, Qt::ControlModifier);
    m_boxes.whileOpen = nullptr;
    ASSERT_EQ(m_window->result(), QDialog::Accepted);
    EXPECT_TRUE(waitForConfig(DefaultConfigText())) << shownConfig().toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(WindowHandoff, AFailedUpdateTellsTheNextStartWhy)
{
    // The program keeps running (waiting for a board that never answers),
    // so the updater gives up after its wait.
    qputenv("QUORVELL_UPDATER_WAIT_MS", "300");
    startBoard({QStringLiteral("silent")});
    QProcess running;
    running.start(program(), {QStringLiteral("--port"), QString::fromStdString(m_board->devicePath()),
                              QStringLiteral("--mode"), QStringLiteral("erase"), QStringLiteral("--section"),
                              QStringLiteral("Logo"), QStringLiteral("--boot-wait"), QStringLiteral("20")});
    running.setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(running.waitForReadyRead(10000)) << "quorvell-cli waits for the board";

    ASSERT_TRUE(openOnProgram());
    unlock();
    QTest::keyClick(editor(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_EQ(m_window->result(), QDialog::Accepted);
    const QString report = WorkingFiles::updaterFailurePath(PrivateTempDir());
    ASSERT_TRUE(processEventsUntil([&] { return QFileInfo::exists(report); }, 20000));
    running.kill();
    running.waitForFinished();
    qunsetenv("QUORVELL_UPDATER_WAIT_MS");

    m_boxes.boxes.clear();
    ASSERT_TRUE(processEventsUntil([&] { return QFileInfo(report).size() > 0; }, 5000));
    ASSERT_TRUE(openOnProgram());
    ASSERT_TRUE(processEventsUntil([&] { return !m_boxes.boxes.empty(); }, 5000));
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(QLatin1String("still running")))
        << m_boxes.boxes[0].text.toStdString();
    EXPECT_EQ(shownConfig(), quickConfig()) << "nothing changed";
}

} // namespace
