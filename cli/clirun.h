#pragma once

#include "cli/clirequest.h"

#include <QBasicTimer>
#include <QEventLoop>
#include <QObject>

#include <memory>
#include <vector>

class CliJob;
struct DownloadFileCheck;
class JsonEvents;
class ProgressPrinter;

// Runs a resolved job on each of its ports at once: the download's image is
// prepared once and handed to every port's session, every port then runs on
// its own session and worker thread, and the run ends when the last port
// has ended. A port that fails leaves the others alone; Ctrl-C cancels them
// all. Each port ends with its summary line. A single port is the window's
// kind of job, with the same output as ever plus its summary line.
class CliRun : public QObject
{
    Q_OBJECT

public:
    // workDir: the run's own working directory, ending in '/'.
    CliRun(const JobPlan& plan, const QString& workDir, ProgressPrinter& printer, JsonEvents* events);
    ~CliRun() override;

    // Blocks until every port's job has ended; returns the process exit
    // code (GangExitCode of the ports').
    int run();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    bool prepareDownload();
    QString refusalText(const DownloadFileCheck& check) const;
    bool shareImage(CliJob& job, int row, QString* error);
    void onJobEnded();
    int finish();

    JobPlan m_plan;
    QString m_workDir;
    ProgressPrinter& m_printer;
    JsonEvents* m_events;
    std::vector<std::unique_ptr<CliJob>> m_jobs;
    QEventLoop m_loop;
    QBasicTimer m_interruptTimer;
    QBasicTimer m_refreshTimer;
};
