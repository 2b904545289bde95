#pragma once

#include "station/joboutcome.h"
#include "station/stationplan.h"
#include "widgets/passfailmark.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class BoardLabels;
class BoxService;
class ConfigModel;
class GangView;
class LabelField;
class LabelFields;
class LineIdentities;
class JobSession;
class ProgressDisplay;
class QCheckBox;
class QLabel;
class QWidget;
class RecordStore;
class ShiftTally;
class Station;
struct StationIdentity;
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
//
// The station's records go to the record store that the configuration's
// "JobRecord" names, opened at the first job and kept while the window
// runs; records that wait for the line's server are counted, with why, in
// the status bar. Where that record is a database, the station's count of
// the current shift is read from it (ShiftTally) and read again after each
// board.
// Where the configuration gives each board its own
// identity, the line's identity pools are opened with them, and a range
// that runs low is told in the status bar (and once in a box); where it
// asks for labels, the window's label fields fill the station's labels.
class StationControl : public QObject
{
    Q_OBJECT

public:
    struct Controls
    {
        QCheckBox* repeatBox;
        PassFailMark* mark; // the selected port's, beside the action button
        QLabel* tally;      // the count of boards: the selected port's, or the whole gang's
        QLabel* shiftTally; // the station's count of the current shift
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

    // The status bar's part that shows how many records wait for the
    // server; hidden while none do.
    void showRecordsWaitingIn(QLabel* label);
    // The record store of the plan's record path, ready for start(), and
    // the identity pools where the plan gives identities; false with *error
    // (a sentence for a box) when it cannot take records or hand out
    // identities.
    bool openRecords(const JobPlan& plan, const StationIdentity& station, QString* error);
    // The count of the current shift from the configuration's job record
    // (relative to programDir), where it is a database.
    void countShifts(const ConfigModel& config, const QString& programDir);
    // The status bar's part that tells a range of identities that runs low.
    void showIdentitiesLowIn(QLabel* label) { m_identitiesLabel = label; }
    // The boards' labels come from these fields, one per port, by
    // settings' rules; accepted: after each label that was taken.
    void useLabelFields(const UnitSettings& settings, std::vector<LabelField*> fields,
                        std::function<void()> accepted);
    BoardLabels* labels() const { return m_labels.get(); }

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
    void showRecordsWaiting(int count, const QString& reason);
    bool openIdentities(const JobPlan& plan, const StationIdentity& station, QString* error);
    void showIdentitiesLow(const QString& text);

    Controls m_controls;
    JobSession& m_session;
    ProgressDisplay& m_progress;
    BoxService& m_boxes;
    GangView* m_gangView = nullptr;
    QStringList m_gangPorts;
    bool m_controlsEnabled = true;
    bool m_dumpSelected = false;
    std::unique_ptr<RecordStore> m_records;
    std::unique_ptr<ShiftTally> m_shiftTally;
    QLabel* m_recordsLabel = nullptr;
    std::unique_ptr<LineIdentities> m_identities;
    QLabel* m_identitiesLabel = nullptr;
    bool m_identitiesLowTold = false;
    std::unique_ptr<BoardLabels> m_labels;
    std::unique_ptr<LabelFields> m_labelFields;
    // The running station, a child of this object until it has ended.
    Station* m_station = nullptr;
    int m_stations = 0; // stations started so far, each in a folder of its own
    // The selected port's boards of Repeat while the window is open.
    int m_passed = 0;
    int m_failed = 0;
    int m_passedBefore = 0; // the counts before the station followed now
    int m_failedBefore = 0;
};
