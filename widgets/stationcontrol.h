#pragma once

#include "job/jobsummary.h"
#include "station/stationplan.h"
#include "widgets/passfailmark.h"

#include <QObject>

#include <memory>
#include <vector>

class BoxService;
class GangView;
class ProgressDisplay;
class QCheckBox;
class QLabel;
class Station;
class StationPort;

// The window's production station: what the action button runs when the
// window shows a gang (its configuration's "GangPorts") or when Repeat is
// checked. The job runs on a station (station/station.h): on every port of
// the gang, shown in the gang view's rows; or on the selected port alone,
// shown on the status line and the bars as ever, with the port's pass/fail
// mark beside the action button. With Repeat each port works on, board
// after board, until Cancel.
//
// No failure of a station's port opens a box: it shows where it happened
// (its row, or the status line), the mark turns red, and the window beeps.
// A board that passes does not beep; on a line the beep means "look".
class StationControl : public QObject
{
    Q_OBJECT

public:
    struct Controls
    {
        QCheckBox* repeatBox;
        PassFailMark* mark; // the selected port's, beside the action button
        QLabel* tally;      // the count of boards: the selected port's, or the whole gang's
    };

    StationControl(const Controls& controls, ProgressDisplay& progress, BoxService& boxes,
                   QObject* parent = nullptr);
    ~StationControl() override;

    // The window shows a gang: its ports, one per row of the view.
    void showGang(GangView* view, const std::vector<PortPlan>& ports);
    bool hasGang() const { return m_gangView != nullptr; }
    const std::vector<PortPlan>& gangPorts() const { return m_gangPorts; }

    // Whether the next job runs here: the window shows a gang, or Repeat is
    // checked.
    bool takesJobs() const;
    bool repeats() const;
    bool isRunning() const { return m_station != nullptr; }

    // Runs the job on the plan's ports; workDir (ending in '/') holds the
    // station's files while it runs.
    void start(const JobPlan& plan, const QString& workDir);
    // Cancel: every port's job in hand ends cancelled, the others stop.
    void cancel();
    // The Repeat box follows the job controls: fixed while a job runs.
    void setControlsEnabled(bool enabled);

Q_SIGNALS:
    // A station starts its ports; it lives until ended().
    void started(Station* station);
    // Every port's work is over.
    void ended();

private:
    void followSelectedPort(StationPort& port);
    void onJobEnded(const JobOutcome& outcome);
    void onStationEnded();
    void showTally();

    Controls m_controls;
    ProgressDisplay& m_progress;
    BoxService& m_boxes;
    GangView* m_gangView = nullptr;
    std::vector<PortPlan> m_gangPorts;
    // The running station, a child of this object until it has ended.
    Station* m_station = nullptr;
    // The selected port's boards while the window is open.
    int m_passed = 0;
    int m_failed = 0;
    int m_passedBefore = 0; // the counts before the station followed now
    int m_failedBefore = 0;
};
