#pragma once

#include "engine/messages.h"
#include "engine/protocol/targetparams.h"

#include <QBasicTimer>
#include <QObject>
#include <QString>

#include <optional>

class JobSession;

// Verify by read-back: the proof that a download reached the flash. When
// the session's download completes, the read-back drives the session from
// outside, as a front end drives a job: it opens the port again, waits for
// the board's boot ROM (a board that returns to it by itself is read at
// once, otherwise the status asks the operator to reset it, for at most the
// boot wait), dumps the image's bytes (the section's start and the image's
// length, so a small image in a large section costs seconds) into a file
// beside the image and compares them with it (image/readbackcheck.h). The
// download's own "Mission completed" waits for the comparison; the
// read-back's statuses start with "Verify: "; its verdict ends the job.
//
// The session asks it at each of its decision points: what to show of a
// status, whether a job end of the worker is the download it takes over
// (or its own dump's), whether an answer to a port start is its own.
class ReadBack : public QObject
{
public:
    explicit ReadBack(JobSession& session);

    void setEnabled(bool enabled, int bootWaitMs);
    // The download about to be armed is read back when it completes.
    void plan(WorkMode mode);
    // The read-back waits for the board or reads.
    bool isRunning() const { return m_stage == Stage::WaitingForBoard || m_stage == Stage::Reading; }

    // What the session shows of a worker's status: the text, or the
    // read-back's form of it, or nothing (the download's own completion,
    // which waits for the comparison).
    std::optional<QString> shownStatus(const QString& text);
    // The worker has ended a job: true when that is the download to read
    // back or the read-back's own dump, which the read-back ends itself.
    bool takesOver(JobEnd jobEnd);
    // The worker has answered a port start: true when it was the
    // read-back's, which goes on from here.
    bool onPortAnswer(bool opened);
    // The job is given up: no read-back follows.
    void stop();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum class Stage {
        Off,             // no read-back for this job
        Planned,         // a download that a read-back follows when it completes
        WaitingForBoard, // the read-back waits for the boot ROM
        Reading,         // the read-back runs
    };

    void start();
    void compare();
    QString readBackPath() const;
    // status: the short status of a verdict that failed; empty: the general one.
    enum class Box { Show, WorkerToldIt };
    void end(bool matches, const QString& detail, const QString& status = QString(), Box box = Box::Show);

    JobSession& m_session;
    bool m_enabled = false;
    int m_bootWaitMs = 60000;
    Stage m_stage = Stage::Off;
    QString m_lastStatus; // the read-back's last status, as the worker gave it
    QBasicTimer m_bootTimer;
};
