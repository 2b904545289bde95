#pragma once

#include "station/joboutcome.h"
#include "station/stationplan.h"
#include "widgets/passfailmark.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class BoxService;
class GangView;
class JobSession;
class ProgressDisplay;
class QCheckBox;
class QLabel;
class QWidget;
class Station;
class StationPort;

// The window's production station: what runs every job of the window. The
// job runs on a station (station/station.h): on every port of the gang
// (its configuration's "GangPorts"), shown in the gang view's rows; or on
// the selected port alone, on the window's own job session, shown on the
// status line and the bars. With Repeat each port works on, board after
// board, until Cancel, with the selected port's pass/fail mark beside the
// action button.
//
// A job that its operator watches (a single port without Repeat) shows the
// worker's boxes on the window, and its watchdog's message leaves the job
// to the operator (ProgressDisplay). No failure of an unattended port opens
// a box: it shows where it happened (its row, or the status line), the mark
// turns red, and the window beeps. A board that passes does not beep; on a
// line the beep means "look".
class StationControl : public QObject
{
    Q_OBJECT

public:
    struct Controls
    {
        QCheckBox* repeatBox;
        PassFailMark* mark; // the selected port's, beside the action button
        QLabel* tally;      // the count of boards: the selected port's, or the whole gang's
        QWidget* window;    // the owner of boxes
    };

    // session: the window's own, which a single port's job runs on.
    StationControl(const Controls& controls, JobSession& session, ProgressDisplay& progress,
                   BoxService& boxes, QObject* parent = nullptr);
    ~StationControl() override;

    // The window shows a gang: its ports, one per row of the view.
    void showGang(GangView* view, const QStringList& portNames);
    bool hasGang() const { return m_gangView != nullptr; }
    const QStringList& gangPortNames() const { return m_gangPorts; }

    // Whether the next job repeats board after board (the Repeat box).
    bool repeats() const;
    bool isRunning() const { return m_station != nullptr; }

    // Runs the job on the plan's ports; workDir (ending in '/') holds the
    // station's files while it runs.
    void start(const JobPlan& plan, const QString& workDir);
    // Cancel: every port's job in hand ends cancelled, the others stop.
    void cancel();
    // The Repeat box follows the job controls: fixed while a job runs, and
    // off while the mode is Dump (a dump of board after board would write
    // over the last board's file).
    void setControlsEnabled(bool enabled);
    void setDumpSelected(bool dump);

Q_SIGNALS:
    // A station starts its ports; it lives until ended().
    void started(Station* station);
    // Every port's work is over.
    void ended();

private:
    void followSelectedPort(StationPort& port, bool watched);
    void onJobEnded(const JobOutcome& outcome);
    void onStationEnded();
    void showTally();
    void showBox(const QString& caption, const QString& text);
    void updateRepeatBox();

    Controls m_controls;
    JobSession& m_session;
    ProgressDisplay& m_progress;
    BoxService& m_boxes;
    GangView* m_gangView = nullptr;
    QStringList m_gangPorts;
    bool m_controlsEnabled = true;
    bool m_dumpSelected = false;
    // The running station, a child of this object until it has ended.
    Station* m_station = nullptr;
    // The station that has ended and goes once its own signal has returned;
    // a next station may only start once it has gone, since it works in the
    // same folder.
    QPointer<Station> m_endedStation;
    // The selected port's boards of Repeat while the window is open.
    int m_passed = 0;
    int m_failed = 0;
    int m_passedBefore = 0; // the counts before the station followed now
    int m_failedBefore = 0;
};
