#pragma once

#include "station/stationplan.h"

#include <QBasicTimer>
#include <QEventLoop>
#include <QObject>

#include <memory>
#include <vector>

class BoardLabels;
class CliJob;
class IdentitySource;
class JsonEvents;
class ProgressPrinter;
class RecordStore;
class Station;

// Where a run's records go: the store (null: none) and how long the run's
// end goes on forwarding to a server while nothing gets through.
struct CliRecords
{
    RecordStore* store = nullptr;
    int forwardWaitMs = 10000;
    // Where the boards' identities and labels come from, where the
    // configuration gives or asks for them.
    IdentitySource* identities = nullptr;
    BoardLabels* labels = nullptr;
};

// Runs a resolved job on a station (station/station.h), on each of its
// ports at once, and shows it: each port's row and events through its
// CliJob, Ctrl-C as the station's cancel, and at the end each port's
// summary line (with --loop, each board's as it ends and then each port's
// count of boards). A single port is the window's kind of job, with the
// same output as ever plus its summary line. Records bound for a server
// are forwarded before the run ends, as far as the server takes them; what
// still waits is said.
class CliRun : public QObject
{
    Q_OBJECT

public:
    // workDir: the run's own working directory, ending in '/'.
    CliRun(const JobPlan& plan, const QString& workDir, ProgressPrinter& printer, JsonEvents* events,
           const CliRecords& records = {});
    ~CliRun() override;

    // Blocks until every port's work has ended; returns the process exit
    // code (the station's).
    int run();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void onImageReady();
    void onRecordsWaiting(int count, const QString& reason);
    int finish();
    int forwardRecords();

    JobPlan m_plan;
    QString m_workDir;
    ProgressPrinter& m_printer;
    JsonEvents* m_events;
    CliRecords m_records;
    QString m_toldWaitingReason;
    std::unique_ptr<Station> m_station;
    std::vector<std::unique_ptr<CliJob>> m_faces;
    QEventLoop m_loop;
    QBasicTimer m_interruptTimer;
    QBasicTimer m_refreshTimer;
};
