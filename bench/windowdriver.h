#pragma once

// The real main window driven as its operator drives it, for the
// benchmarks that measure it at work: the window (CDownloadDlg) on this
// process's QApplication, offscreen unless QT_QPA_PLATFORM names another
// platform, with its real window timers, its list entries chosen with keys
// and its buttons clicked. Only the boxes and the file dialog are stand-ins
// that answer without a person. Whether a job runs is the window's job
// controls' own state (JobControl), never a caption.

#include "base/boxservice.h"
#include "widgets/downloaddlg.h"
#include "widgets/filechooser.h"
#include "widgets/jobcontrol.h"
#include "widgets/windowtimers.h"

#include <QApplication>
#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Bench {

// Every box answered at once, and kept: with its default button, except
// the question before the window closes on a running job, which is
// answered Yes (its default is No).
class AnsweredBoxes : public BoxService
{
public:
    Answer showBox(QWidget*, const QString& caption, const QString& text, Icon, Buttons,
                   Answer defaultAnswer) override;
    void beep() override {}

    const std::vector<std::string>& texts() const { return m_texts; }

private:
    std::vector<std::string> m_texts;
};

// The file dialogs, answered with one path.
class GivenFile : public FileChooser
{
public:
    explicit GivenFile(QString path) : m_path(std::move(path)) {}
    QString chooseFileToOpen(QWidget*) override { return m_path; }
    QString chooseFileToSave(QWidget*) override { return m_path; }

private:
    QString m_path;
};

// The Qt application of a process that drives the window, on the offscreen
// platform unless QT_QPA_PLATFORM names another, with the profile store's
// names as quorvell's application object sets them. Made once the process
// has entered its sandbox (Sandbox::enter).
std::unique_ptr<QApplication> makeWindowApplication(int& argc, char** argv);

// What the operator chooses in the window's lists before a download.
struct DownloadChoice
{
    QString port; // "COM9"; empty: the list's own (a gang's window has none)
    QString section;
    QString chip; // empty: the list's own
};

class DrivenWindow
{
public:
    // program: the executable whose configuration block the window reads.
    DrivenWindow(const QString& imagePath, const QString& program);
    ~DrivenWindow();
    DrivenWindow(const DrivenWindow&) = delete;
    DrivenWindow& operator=(const DrivenWindow&) = delete;

    // The window's start-up, then shown until it is exposed; false, with
    // *error set, when either fails.
    bool open(std::string* error);
    // Mode Download and the choice's entries, each as the operator chooses
    // it: to the top of its list, then down with the keys. False, with
    // *error set, when the window does not offer one of them.
    bool choose(const DownloadChoice& choice, std::string* error);
    // The operator's clicks on "..." (the file dialog) and on the action
    // button (Download, or Cancel while a job runs).
    void clickBrowse();
    void clickAction();
    // Runs the event loop until the job is over (the job controls idle
    // again after they left idle) or the limit has passed; false on the
    // limit. The operator's clicks come from the loop meanwhile, on timers
    // set before.
    bool runUntilJobEnds(std::chrono::milliseconds limit);
    // Closes the window as its operator does, and destroys it.
    void closeAndDestroy();

    CDownloadDlg& window() { return *m_window; }
    bool isIdle() { return m_window->jobs().state() == JobControl::State::Idle; }
    // The status line as plain text.
    QString statusText() const;
    const std::vector<std::string>& boxTexts() const { return m_boxes.texts(); }

private:
    AnsweredBoxes m_boxes;
    GivenFile m_files;
    QtWindowTimers m_timers;
    std::unique_ptr<CDownloadDlg> m_window;
};

} // namespace Bench
