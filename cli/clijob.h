#pragma once

#include "station/joboutcome.h"
#include "station/stationplan.h"

#include <QJsonObject>
#include <QObject>

class JsonEvents;
class ProgressPrinter;
class StationPort;

// The command line's face of one port of a station: what the port reports
// becomes its progress row and its events. A gang has one of these per
// port; none of them knows of the others, and none of them runs anything:
// the station's port does (station/stationport.h).
class CliJob : public QObject
{
    Q_OBJECT

public:
    // row: the port's row in the printer, its index in the plan.
    CliJob(StationPort& port, const JobPlan& plan, int row, ProgressPrinter& printer, JsonEvents* events);
    ~CliJob() override;

private:
    void onJobStarted();
    void onJobEnded(const JobOutcome& outcome);
    QString recordState(const JobOutcome& outcome) const;
    void emitEvent(const QString& name, const QJsonObject& fields = {});

    StationPort& m_port;
    const JobPlan& m_plan;
    int m_row;
    ProgressPrinter& m_printer;
    JsonEvents* m_events;
};
