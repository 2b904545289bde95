#pragma once

#include "job/jobrecorder.h"
#include "job/jobsession.h"
#include "job/timeoutrules.h"
#include "station/boardimage.h"
#include "station/boardlabels.h"
#include "station/identitysource.h"
#include "station/joboutcome.h"
#include "station/stationplan.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <vector>

// One port of a station (station/station.h) on a job session: it opens the
// port, lets the board's boot ROM answer, follows the job, ends it where
// the plan's rules say so, and tells how each board's job ended. Every job
// of both front ends runs here: quorvell-cli's, a gang's, and the window's
// own single job, which runs on the window's session (the plan's
// Watch::Operator). Front ends only show what it reports.
//
// An unattended port (Watch::Unattended) waits for no person: the worker's
// boxes come as reports and the worker goes on; a board that stops
// answering where it must report ends its job with the time-out message of
// its stage; where the watchdog leaves a job alone (the image transfer,
// erasing, writing), a silence limit bounds it; and the job limit bounds a
// board's whole job, so that one that keeps reporting without end ends too. A port that an operator
// watches leaves stalls to its operator.
//
// In a loop the port runs the same job for one board after another. Each
// board's job starts when its boot ROM answers and ends with one record
// line. A port that cannot be opened (the adapter unplugged) is gone: it is
// tried again every second and works on when it comes back. Without the
// loop the port runs its one job, which starts before the image is
// prepared, as quorvell-cli has always timed and recorded it.
//
// Where the configuration asks for labels, the port takes its next board's
// label before it lets the board's boot ROM answer, and waits for one while
// there is none. Where it gives each board its own identity, the board's
// values are reserved when its boot ROM answers, its own image is made of
// them and handed to the worker (which waits for it before it sends the
// image), and the board's record says what became of them: committed when
// the job passed, spoiled when it failed once the image may have been on
// its way, given back when it failed before.
class StationPort : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle,            // nothing started
        Preparing,       // the station prepares the download's image
        WaitingForLabel, // the port is open; the next board's label has not come
        WaitingForBoard, // the port is open; the board's boot ROM has not answered
        Running,         // a board's job runs
        Gone,            // the port cannot be opened; tried again every second
        Ended,           // the port's work is over
    };

    // The port plan.ports[index], on a session of its own, or on the one
    // given (the window's), which must outlive this port.
    StationPort(const JobPlan& plan, int index, JobSession* session = nullptr, QObject* parent = nullptr);
    ~StationPort() override;

    int index() const { return m_index; }
    const PortPlan& port() const { return m_port; }
    JobSession& session() { return m_session; }
    State state() const { return m_state; }
    bool isInJob() const { return m_inJob; }

    // The boards whose job ran here: a board counts once its boot ROM has
    // answered, passed when its job completed, failed otherwise.
    int passed() const { return m_passed; }
    int failed() const { return m_failed; }
    // The mean time of those boards' jobs; 0 before the first.
    double meanSeconds() const;
    // How the last job ended; meaningful after the first jobEnded.
    const JobOutcome& lastOutcome() const { return m_outcome; }
    // How every job that ended here ended, in order.
    const std::vector<JobResultKind>& results() const { return m_results; }

    // Where each job's record goes (the front end's record store, which
    // outlives this port); null: no record.
    void setRecordSink(JobRecordSink* sink) { m_recorder.setSink(sink); }
    // Every board's own identity (the plan's [Unit] settings): where its
    // values come from, and the images made of them, each board's written
    // to imagePath; before begin().
    void useIdentities(IdentitySource* source, std::shared_ptr<const BoardImages> images,
                       const QString& imagePath);
    // Where the boards' labels come from, when the configuration asks for
    // them; before begin().
    void useLabels(BoardLabels* labels);

    // --- The station's steps -------------------------------------------------

    // The job starts now, before the download's image is prepared: its clock
    // and its record (a job without the loop).
    void startJob();
    // The station prepares the image for every port.
    void showPreparing();
    // Asks for the port and returns at once; once the worker has opened it
    // (and a dump's file is open) the board's boot ROM may answer. A port
    // that cannot be opened ends the job (port failed), or in a loop is gone
    // until it opens again.
    void begin();
    // Ends a job that never reached its board (an image that could not be
    // prepared) with the failure's text, which is also shown as the worker
    // shows a host error: the status (stage 'E'), an error box, the beep.
    void failBeforeBoard(const QString& text);
    // The operator cancels (Cancel, Ctrl-C): a job in hand ends cancelled;
    // a port that only waits for a board stops waiting.
    void cancelByOperator();
    // The loop needs no further board here: a port that waits for one stops
    // waiting; a board's job in hand runs to its end first.
    void finishAfterJob();
    // One tick (BurstEstimate::TickMs) of the sub-progress assumed while a
    // burst is sent without feedback; the station ticks all its ports at
    // once, so that a large gang wakes its front end ten times a second
    // rather than ten times a second per port.
    void tickEstimate();

Q_SIGNALS:
    void stateChanged(StationPort::State state);
    // A status of the station's own, not a report of the board: "Preparing
    // the image", "Enter Download Progress...", why a port is gone.
    void noticeShown(const QString& text);
    // The worker's reports, as the job session gives them.
    void statusChanged(const QString& text, char stage);
    void subProgressChanged(int percent);
    void mainProgressChanged(int percent);
    void burstStarted(quint32 bytes);
    void burstStopped();
    void verifyStarted();
    void verifyFinished(bool matches, const QString& detail);
    // The sub-progress assumed while a burst is sent without feedback.
    void estimatedSubProgress(int percent);
    // A box of the worker (or of the session: a read-back's verdict, an
    // image that could not be prepared).
    void boxRequested(const QString& caption, const QString& text, BoxService::Icon icon);
    // Every job ends with a beep, as the worker asks for it.
    void beepRequested();
    // A line for the operator about this port (an error, a note).
    void message(const QString& text);
    // A job's clock and record start.
    void jobStarted();
    // A job has ended; its record line has been written (or recordFailed
    // came first).
    void jobEnded(const JobOutcome& outcome);
    void recordFailed(const QString& path, const QString& error);
    // A range of identities runs low, or has none left: no further board
    // can get one.
    void identitiesLow(const QString& text);
    void identitiesExhausted();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void connectSession();
    void setState(State state);
    void onPortOpened(bool opened, const QString& reason);
    void armForBoard();
    bool takeLabel();
    void waitForLabel();
    void onLabelsChanged();
    void labelsEnded();
    void askForIdentity();
    void onIdentity(const QString& unitId, const IdentitySource::Answer& answer);
    BoardFacts boardFacts(const JobResult& result, bool endedByPort) const;
    bool imageMayHaveReachedBoard(bool endedByPort) const;
    void portNotOpened(const QString& reason);
    void onStatus(const QString& text, char stage);
    void onProgressReport(int kind, int value);
    void rearmSilenceLimit();
    void onSessionEnded(const JobResult& result);
    void onBox(const QString& caption, const QString& text, BoxService::Icon icon);
    void onVerifyFinished(bool matches, const QString& detail);
    // The port ends the job by a decision of its own: the message, then the
    // session ends the job (the port closed) and says how.
    void endByPort(JobResultKind kind, const QString& text);
    // A time-out of the board: not verified once the image is written.
    void timedOut(const QString& text);
    void finishJob(const JobResult& result, bool endedByPort);
    void writeRecord(const JobResult& result);
    void afterJob();
    void stopTimers();
    bool unattended() const { return m_plan.watch == JobPlan::Watch::Unattended; }

    JobPlan m_plan;
    PortPlan m_port;
    int m_index;
    std::unique_ptr<JobSession> m_ownSession;
    JobSession& m_session;
    JobRecorder m_recorder;
    StageWatchdog m_watchdog;
    BurstEstimate m_estimate;
    QElapsedTimer m_clock;
    QBasicTimer m_watchdogTimer;
    QBasicTimer m_bootWaitTimer;
    QBasicTimer m_silenceTimer;
    QBasicTimer m_jobLimitTimer;
    QBasicTimer m_reopenTimer;

    State m_state = State::Idle;
    bool m_inJob = false;         // a job's clock runs (a board's, in a loop)
    bool m_boardAnswered = false; // the job's board has reported
    bool m_finishing = false;     // no further board after this one
    bool m_endedByPort = false;   // the port itself ends the job in hand
    char m_lastStage = 0;
    bool m_verifyStarted = false;
    JobOutcome m_outcome;
    std::vector<JobResultKind> m_results;
    int m_passed = 0;
    int m_failed = 0;
    double m_boardSeconds = 0;

    // Labels and identities, where the configuration asks for them.
    BoardLabels* m_labels = nullptr;
    QString m_label; // the next board's, then the board's in hand
    IdentitySource* m_identities = nullptr;
    std::shared_ptr<const BoardImages> m_boardImages;
    QString m_boardImagePath;
    // The board in hand: its values asked for, answered (with none when
    // refused), its image handed to the worker, the image's stages seen.
    bool m_identityAsked = false;
    bool m_identityAnswered = false;
    std::optional<BoardIdentity> m_identity;
    QString m_boardImageSha256;
    bool m_imageHandedOver = false;
    bool m_imageStageSeen = false;
};
