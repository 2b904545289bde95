#pragma once

#include "cli/clirequest.h"
#include "console/jobsession.h"
#include "console/timeoutrules.h"

#include <QBasicTimer>
#include <QEventLoop>
#include <QObject>

class ProgressPrinter;

// Runs one job of the command-line front end on the shared job session: the
// checks a job start makes, the image preparation, the port open, then the
// session's reports turned into progress lines, with the window's watchdog
// rules and Ctrl-C as the Cancel button. Where the watchdog leaves the job to
// an operator's Cancel (the image transfer, erasing, writing), a silence
// limit ends it instead, since no one may be watching a script.
class CliJob : public QObject
{
    Q_OBJECT

public:
    CliJob(const JobPlan& plan, const QString& workDir, ProgressPrinter& printer);
    ~CliJob() override;

    // Blocks until the job has ended; returns the process exit code.
    int run();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    bool prepareDownload();
    bool startOnPort();
    void onStatus(const QString& text, char stage);
    void onProgressReport(int kind, int value);
    void rearmSilenceLimit();
    void onFinished();
    void onBox(const QString& text);
    void onInterrupt();
    void cancel();
    void end(int exitCode);

    JobPlan m_plan;
    QString m_workDir;
    ProgressPrinter& m_printer;
    JobSession m_session;
    QEventLoop m_loop;
    StageWatchdog m_watchdog;
    BurstEstimate m_estimate;
    QBasicTimer m_watchdogTimer;
    QBasicTimer m_estimateTimer;
    QBasicTimer m_bootWaitTimer;
    QBasicTimer m_silenceTimer;
    QBasicTimer m_interruptTimer;
    QString m_lastStatus;
    char m_lastStage = 0;
    bool m_ended = false;
    int m_exitCode = ExitJobFailed;
};

// Installs the Ctrl-C (and SIGTERM) handler: the first signal asks the
// running job to cancel; a second one ends the process at once.
void InstallInterruptHandler();
