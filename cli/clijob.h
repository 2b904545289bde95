#pragma once

#include "cli/clirequest.h"
#include "cli/jobsummary.h"
#include "console/downloadimage.h"
#include "console/jobrecorder.h"
#include "console/jobsession.h"
#include "console/timeoutrules.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>

class JsonEvents;
class ProgressPrinter;

// One port's job of the command-line front end on a job session of its own
// (its own worker thread): the port open, then the session's reports turned
// into progress rows and events, with the window's watchdog rules. Where the
// watchdog leaves the job to an operator's Cancel (the image transfer,
// erasing, writing), a silence limit ends it instead, since no one may be
// watching a script. A gang runs one of these per port; none of them knows
// of the others.
class CliJob : public QObject
{
    Q_OBJECT

public:
    // row: the port's row in the printer; port: plan.ports[row].
    CliJob(const JobPlan& plan, int row, ProgressPrinter& printer, JsonEvents* events);
    ~CliJob() override;

    JobSession& session() { return m_session; }
    const PortPlan& port() const { return m_port; }

    // The job's clock starts (before a download's image is prepared), and
    // its record, where plan.recordPath names a file.
    void startClock();
    // Asks for the port; once it is open (and a dump's file too) the
    // board's boot ROM may answer. A port that cannot be opened ends the
    // job (exitCode() says how, ended() is emitted).
    void start();
    // Ends a job that never reached its port (an image that could not be
    // prepared, a wrong file), with the message and the code given.
    void fail(const QString& message, int exitCode);
    // Ctrl-C: cancels as the window's Cancel button does.
    void cancelByOperator();

    bool hasEnded() const { return m_ended; }
    int exitCode() const { return m_exitCode; }
    const JobOutcome& outcome() const { return m_outcome; }

Q_SIGNALS:
    void ended();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void onPortOpened(bool opened, const QString& reason);
    void onStatus(const QString& text, char stage);
    void onProgressReport(int kind, int value);
    void rearmSilenceLimit();
    void onFinished();
    void onBox(const QString& caption, const QString& text, BoxService::Icon icon);
    void onVerifyFinished(bool matches, const QString& detail);
    void failedOnLine(const QString& text, int exitCode);
    void cancel();
    void end(int exitCode, const QString& text);
    void emitEvent(const QString& name, const QJsonObject& fields = {});
    void writeStartEvent();
    void writeRecord(const QString& text);
    QString recordState() const;

    JobPlan m_plan;
    PortPlan m_port;
    int m_row;
    ProgressPrinter& m_printer;
    JsonEvents* m_events;
    JobSession m_session;
    JobRecorder m_recorder;
    StageWatchdog m_watchdog;
    BurstEstimate m_estimate;
    QElapsedTimer m_clock;
    QBasicTimer m_watchdogTimer;
    QBasicTimer m_estimateTimer;
    QBasicTimer m_bootWaitTimer;
    QBasicTimer m_silenceTimer;
    QString m_verifyFailure; // why the read-back did not prove the flash
    QString m_lastStatus;
    char m_lastStage = 0;
    bool m_verifyStarted = false;
    bool m_ended = false;
    int m_exitCode = ExitJobFailed;
    JobOutcome m_outcome;
};
