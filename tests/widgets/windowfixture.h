#pragma once

// The main window as an operator meets it, for tests: the real dialog on a
// real QApplication (offscreen), its controls driven with Qt Test clicks
// and keys, a simulated board on a pseudo-terminal registered as a COM
// port, and the window's surroundings replaced by stand-ins that answer
// boxes and file dialogs and tick the timers on request.

#include "base/boxservice.h"
#include "sim/simboard.h"
#include "support/recordingboxservice.h"
#include "support/testfiles.h"
#include "tests/widgets/fakeopener.h"
#include "widgets/downloaddlg.h"
#include "widgets/filechooser.h"
#include "widgets/windowtimers.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>

// Readable failures for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Every box the window shows, answered at once.
using RecordingBoxes = RecordingBoxService;

// The file dialogs, answered with the paths a test sets.
class ScriptedFiles : public FileChooser
{
public:
    QString chooseFileToOpen(QWidget*) override { return take(); }
    QString chooseFileToSave(QWidget*) override { return take(); }
    std::deque<QString> paths;
    int asked = 0; // how often a file dialog was shown

private:
    QString take();
};

// The window's timers, run out by the test.
class ManualTimers : public WindowTimers
{
public:
    void start(Id id, int periodMs) override;
    void stop(Id id) override { m_active[id] = false; }
    bool isActive(Id id) const override { return m_active[id]; }
    int period(Id id) const { return m_period[id]; }
    // One period of a running timer passes; false when it is not running.
    bool fire(Id id);
    int starts(Id id) const { return m_starts[id]; }

private:
    bool m_active[2] = {false, false};
    int m_period[2] = {0, 0};
    int m_starts[2] = {0, 0};
};

class WindowTest : public ::testing::Test
{
protected:
    static constexpr unsigned BoardPort = 7;

    void SetUp() override;
    void TearDown() override;

    // The built-in configuration with a short pause after the DRAM program,
    // and the given replacements applied to its text.
    static QByteArray quickConfig(const std::vector<std::pair<QByteArray, QByteArray>>& replacements = {});

    // A stand-in executable that carries configText as its block; the
    // window reads its configuration from it.
    QString programWithConfig(const QByteArray& configText);

    // Starts the window on the configuration (the quick one by default).
    // Returns false when start-up refused.
    bool openWindow(const QByteArray& configText = quickConfig());
    // The same on an executable the test has made (programWithConfig).
    bool openWindowOn(const QString& modulePath);
    void closeWindow();

    // A board registered as COM7, with faults in the board's command-line
    // form; paced, every byte takes its time on the line.
    void startBoard(const QStringList& faults = {}, std::uint8_t chipCode = 0, bool paced = false);
    SimJobResult boardJob();
    // A further board registered as COM comNumber, its flash in a file of
    // its own (flashOf); restartAfterMs: it restarts as the next board that
    // long after each job (0: at once).
    SimBoard& startBoardAt(unsigned comNumber, const QStringList& faults = {}, int restartAfterMs = 0);
    QString flashOf(unsigned comNumber) const
    {
        return path(QStringLiteral("flash-COM%1.bin").arg(comNumber));
    }

    // Operator actions on the real controls.
    void chooseInList(QComboBox* list, const QString& text);
    void chooseMode(const QString& mode) { chooseInList(m_window->findChild<QComboBox*>("modeList"), mode); }
    void chooseSection(const QString& name) { chooseInList(list("sectionList"), name); }
    void chooseFile(const QString& path);
    // Clicks the action button; a start is answered by the worker before
    // this returns.
    void clickAction();
    // Processes events until the window's job has ended (the action button
    // is idle again); false after the time limit.
    bool waitUntilIdle(int timeoutMs = 30000);
    bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 30000);

    QComboBox* list(const char* name) const { return m_window->findChild<QComboBox*>(name); }
    QPushButton* button(const char* name) const { return m_window->findChild<QPushButton*>(name); }
    QLabel* label(const char* name) const { return m_window->findChild<QLabel*>(name); }
    QProgressBar* bar(const char* name) const { return m_window->findChild<QProgressBar*>(name); }
    QString statusLine() const;
    // What the operator reads of a tooltip: a text that Qt takes for rich
    // text as it renders it, any other text as it is.
    static QString shownToolTip(const QString& toolTip);

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString writeFile(const QString& name, const QByteArray& bytes);
    QByteArray flash(std::uint32_t start, std::uint32_t size) const;

    QTemporaryDir m_dir;
    RecordingBoxes m_boxes;
    ScriptedFiles m_files;
    FakeOpener m_opener; // the about dialog's link
    ManualTimers m_manualTimers;
    std::unique_ptr<CDownloadDlg> m_window;
    std::unique_ptr<SimBoard> m_board;
    std::vector<std::pair<unsigned, std::unique_ptr<SimBoard>>> m_moreBoards; // by COM number
    // Real timers unless a test drives them by hand.
    bool m_useManualTimers = false;
    std::unique_ptr<QtWindowTimers> m_realTimers;
};

// The built-in sections the tests use.
struct Section
{
    const char* name;
    std::uint32_t start;
    std::uint32_t size;
};
inline constexpr Section MainCode{"Main Code", 0x00010000, 0x00120000};
inline constexpr Section Logo{"Logo", 0x00130000, 0x00008000};
