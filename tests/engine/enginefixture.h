#pragma once

#include "engine/enginethread.h"
#include "engine/sharedstate.h"
#include "engine/workerboxes.h"
#include "scriptedboard.h"
#include "support/eventloop.h"
#include "testboard.h"

#include <QEvent>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>


// Everything the engine tells the front end, in the order it was posted,
// one line per report:
//   "status U Send bootload bin"  WM_DL_PROGRESS (0, 'U') and the status text
//                                 at the time the report was handled
//   "sub 15", "main 36"           WM_DL_PROGRESS (1 or 2, percent)
//   "timer-on 19200", "timer-off"
//   "finished completed", "finished failed"   WM_DL_FINISHED and how the job ended
//   "beep"                        WorkerBoxes::beep
//   "box cannot-open-port|Can't open port!"   WorkerBoxes::showBox: its kind and text
// Beeps and boxes are posted to the recorder by the box service from the
// engine's thread, so they keep their place among the engine's reports.
// The answers to job starts (WM_DL_PORT_OPEN) are kept apart.
class ReportRecorder : public QObject
{
public:
    explicit ReportRecorder(SharedState& app) : m_app(app) {}

    QStringList reports() const { return m_reports; }
    void clear();

    // The answers to job starts, in order: whether the port opened, and the
    // port number the answer names.
    struct PortAnswer
    {
        bool opened = false;
        qintptr portNumber = 0;
        bool operator==(const PortAnswer&) const = default;
    };
    QList<PortAnswer> portAnswers() const { return m_portAnswers; }
    // How many answers had come when the latest box came.
    qsizetype portAnswersAtLastBox() const { return m_portAnswersAtLastBox; }

    // Processes events until a report equal to line has come (true), or
    // gives up after timeoutMs.
    bool waitFor(const QString& line, int timeoutMs = 10000);
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);
    // The reports with the status texts left out ("status U").
    QStringList letters() const;

    static QEvent::Type markerType();

protected:
    bool event(QEvent* event) override;

private:
    SharedState& m_app;
    QStringList m_reports;
    QList<PortAnswer> m_portAnswers;
    qsizetype m_portAnswersAtLastBox = 0;
};

class RecordingEngineBoxes : public WorkerBoxes
{
public:
    explicit RecordingEngineBoxes(QObject* recorder) : m_recorder(recorder) {}

    void showBox(WorkerBox kind, const QString& text) override;
    void beep() override;

private:
    QObject* m_recorder;
};

// A running engine with a board on COM BoardPort and a recorder for its
// reports. The board is on a scripted line (scriptedboard.h) unless a
// fixture makes another.
class EngineTest : public ::testing::Test
{
protected:
    static constexpr unsigned BoardPort = 7;

    virtual std::unique_ptr<TestBoard> makeBoard();
    // The board of a fixture that keeps the scripted line.
    ScriptedBoard& scripted() { return static_cast<ScriptedBoard&>(*board); }

    void SetUp() override;
    void TearDown() override;

    // Fills the record, starts the job and waits for the worker's answer:
    // the port is open.
    // Arrivals go to the reply-frame layer unless bootRomPending is set.
    void startJob(const TargetParams& params, quint16 xtalKHz = 27000, bool bootRomPending = false);
    // Runs fn on the engine's thread and waits for it: everything posted to
    // the engine before has been handled when this returns.
    void onEngineThread(const std::function<void()>& fn);
    bool portIsOpen();
    void setWriteStallLimitMs(int ms);

    // Sends a frame and waits until the report line it causes has come.
    void sendFrameAndWait(char kind, std::uint8_t argument, const QString& report);

    // Waits for the end of a job that a host-side error ended, and checks
    // its reports: one status 'E' whose text starts with textStart, the
    // job-end sequence, then the same text in a box; the port is closed.
    void expectHostError(const QString& textStart);

    // The lines of the job-end sequence for a status text and its letter.
    static QStringList jobEnd(char letter, const QString& text);

    // A path in a directory of this test's own.
    QString tempPath(const QString& name) const;

    // The compressed image as the front end leaves it: written, named in
    // the shared state, and marked ready. A size without bytes makes a
    // sparse file of that size.
    QString imagePath() const { return tempPath("_downloadres.tmp"); }
    void prepareImage(const QByteArray& bytes);
    void prepareSparseImage(qint64 size);

    QTemporaryDir files;
    SharedState app;
    ReportRecorder recorder{app};
    RecordingEngineBoxes messages{&recorder};
    std::unique_ptr<TestBoard> board;
    std::unique_ptr<EngineThread> engine;
};

TargetParams JobParams(WorkMode mode, std::uint8_t chipCode = 5);
