#include "widgets/stationcontrol.h"

#include "base/boxservice.h"
#include "records/lineidentities.h"
#include "records/recordstore.h"
#include "station/boardlabels.h"
#include "station/station.h"
#include "widgets/gangview.h"
#include "widgets/labelfields.h"
#include "widgets/progressdisplay.h"
#include "widgets/shifttally.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>

#include <utility>

StationControl::StationControl(const Controls& controls, JobSession& session, ProgressDisplay& progress,
                               BoxService& boxes, QObject* parent)
    : QObject(parent), m_controls(controls), m_session(session), m_progress(progress), m_boxes(boxes)
{
    showTally();
}

StationControl::~StationControl()
{
    // The station's ports hand their records over to the store until they go.
    delete std::exchange(m_station, nullptr);
    m_records.reset();
    m_shiftTally.reset();
    m_identities.reset();
}

void StationControl::countShifts(const ConfigModel& config, const QString& programDir)
{
    m_shiftTally = ShiftTally::forConfiguration(config, programDir, m_controls.shiftTally);
    if (m_shiftTally)
        m_shiftTally->refresh();
}

void StationControl::showRecordsWaitingIn(QLabel* label)
{
    m_recordsLabel = label;
    if (m_records)
        showRecordsWaiting(m_records->waiting(), m_records->waitingReason());
}

bool StationControl::openRecords(const JobPlan& plan, const StationIdentity& station, QString* error)
{
    if (!openIdentities(plan, station, error))
        return false;
    // A configured path that leads out of its folder is never opened: every
    // job tells that its record was not written.
    if (plan.recordPath.isEmpty() || !plan.recordRefusal.isEmpty()) {
        m_records.reset();
        showRecordsWaiting(0, QString());
        return true;
    }
    if (m_records && m_records->target().text == plan.recordPath)
        return true;
    m_records.reset();
    m_records = RecordStore::open(plan.recordPath, station, error);
    if (!m_records)
        return false;
    connect(m_records.get(), &RecordStore::waitingChanged, this, &StationControl::showRecordsWaiting);
    // Records that reach the server change its counts.
    connect(m_records.get(), &RecordStore::waitingChanged, this, [this] {
        if (m_shiftTally)
            m_shiftTally->refresh();
    });
    showRecordsWaiting(m_records->waiting(), m_records->waitingReason());
    return true;
}

// The pools are opened before the job's first port, and kept while the
// plans' settings and record stay the same; what the opening tells (a range
// that runs low, values a stopped job left) is shown in a box.
bool StationControl::openIdentities(const JobPlan& plan, const StationIdentity& station, QString* error)
{
    if (!plan.givesIdentities())
        return true;
    if (m_identities && m_identities->serves(*plan.unit, plan.recordPath))
        return true;
    m_identities.reset();
    QString notice;
    m_identities = LineIdentities::open(*plan.unit, plan.recordPath, station, &notice, error);
    if (!m_identities)
        return false;
    if (!notice.isEmpty())
        m_boxes.showBox(m_controls.window, QStringLiteral("Identities"), notice,
                        BoxService::Icon::Information);
    return true;
}

// A range that runs low stays in the status bar, and is told once in a box.
void StationControl::showIdentitiesLow(const QString& text)
{
    if (m_identitiesLabel) {
        m_identitiesLabel->setText(QStringLiteral("Identities: few left"));
        m_identitiesLabel->setToolTip(text);
        m_identitiesLabel->show();
    }
    if (!std::exchange(m_identitiesLowTold, true))
        m_boxes.showBox(m_controls.window, QStringLiteral("Identities"), text, BoxService::Icon::Warning);
}

void StationControl::useLabelFields(const UnitSettings& settings, std::vector<LabelField*> fields,
                                    std::function<void()> accepted)
{
    m_labels = std::make_unique<BoardLabels>(settings);
    m_labelFields = std::make_unique<LabelFields>(std::move(fields), *m_labels, m_boxes, m_controls.window,
                                                  std::move(accepted));
}

// "Records: 3 waiting" while the server is away, with why in its tooltip.
void StationControl::showRecordsWaiting(int count, const QString& reason)
{
    if (!m_recordsLabel)
        return;
    m_recordsLabel->setVisible(count > 0);
    m_recordsLabel->setText(QStringLiteral("Records: %1 waiting").arg(count));
    m_recordsLabel->setToolTip(
        reason.isEmpty()
            ? QStringLiteral("Being forwarded to %1").arg(m_records ? m_records->target().text : QString())
            : reason);
}

void StationControl::showGang(GangView* view, const QStringList& portNames)
{
    m_gangView = view;
    m_gangPorts = portNames;
    connect(m_gangView, &GangView::countsChanged, this, &StationControl::showTally);
    showTally();
}

bool StationControl::repeats() const
{
    return m_controls.repeatBox->isChecked();
}

void StationControl::start(const JobPlan& plan, const QString& workDir)
{
    const bool single = !hasGang();
    // Each station works in a folder of its own: the one before may still
    // be going, and takes its files with it, and another window of this
    // user works beside this one.
    const QString folder = QStringLiteral("%1-%2/").arg(QCoreApplication::applicationPid()).arg(++m_stations);
    m_station = new Station(plan, workDir + folder, single ? &m_session : nullptr, this);
    m_station->setRecordSink(m_records.get());
    m_station->setIdentitySource(plan.givesIdentities() ? m_identities.get() : nullptr);
    m_station->setBoardLabels(plan.asksForLabels() ? m_labels.get() : nullptr);
    connect(m_station, &Station::ended, this, &StationControl::onStationEnded);
    for (int i = 0; i < m_station->portCount(); ++i) {
        connect(&m_station->port(i), &StationPort::jobEnded, this, &StationControl::onJobEnded);
        connect(&m_station->port(i), &StationPort::identitiesLow, this, &StationControl::showIdentitiesLow);
    }
    if (hasGang()) {
        m_gangView->follow(*m_station);
    } else {
        // Where no one watches, the port's own watchdog ends a stalled
        // board; the window's would open a box on top.
        const bool watched = plan.watch == JobPlan::Watch::Operator;
        m_progress.setWatchdogEnabled(watched);
        m_progress.resetBars();
        followSelectedPort(m_station->port(0), watched);
    }
    Q_EMIT started(m_station);
    m_station->start();
}

void StationControl::cancel()
{
    if (m_station)
        m_station->cancel();
}

// The selected port's reports on the status line and the bars. A watched
// job shows the worker's boxes and beeps as the worker asks; Repeat shows
// each board's result in the mark and counts the boards.
void StationControl::followSelectedPort(StationPort& port, bool watched)
{
    connect(&port, &StationPort::statusChanged, &m_progress, &ProgressDisplay::OnStatus);
    connect(&port, &StationPort::subProgressChanged, &m_progress, &ProgressDisplay::OnSubProgress);
    connect(&port, &StationPort::mainProgressChanged, &m_progress, &ProgressDisplay::OnMainProgress);
    connect(&port, &StationPort::burstStarted, &m_progress, &ProgressDisplay::OnTimerOn);
    connect(&port, &StationPort::burstStopped, &m_progress, &ProgressDisplay::OnTimerOff);
    if (watched) {
        connect(&port, &StationPort::noticeShown, &m_progress, &ProgressDisplay::showStatusText);
        connect(&port, &StationPort::boxRequested, this,
                [this](const QString& caption, const QString& text, BoxService::Icon) {
                    showBox(caption, text);
                });
        connect(&port, &StationPort::beepRequested, this, [this] { m_boxes.beep(); });
        connect(&port, &StationPort::recordFailed, this, [this](const QString&, const QString& error) {
            showBox(QStringLiteral("Error"), QStringLiteral("The job record was not written: %1").arg(error));
        });
        return;
    }

    m_controls.mark->setMark(PassFailMark::Mark::Idle);
    m_passedBefore = m_passed;
    m_failedBefore = m_failed;
    connect(&port, &StationPort::noticeShown, this, [this, &port](const QString& text) {
        const PassFailMark::Mark mark = m_controls.mark->mark();
        const bool resultShown = mark == PassFailMark::Mark::Passed || mark == PassFailMark::Mark::Failed;
        if (resultShown && port.state() == StationPort::State::WaitingForBoard) {
            m_progress.showStatusText(OneLine(port.lastOutcome().result.text) +
                                      QStringLiteral(" \u00b7 waiting for the next board"));
            return;
        }
        if (mark == PassFailMark::Mark::Gone && port.state() == StationPort::State::WaitingForBoard)
            m_controls.mark->setMark(PassFailMark::Mark::Idle);
        m_progress.showStatusText(text);
    });
    connect(&port, &StationPort::stateChanged, this, [this](StationPort::State state) {
        if (state == StationPort::State::Gone)
            m_controls.mark->setMark(PassFailMark::Mark::Gone);
    });
    connect(&port, &StationPort::jobStarted, this, [this] {
        m_controls.mark->setMark(PassFailMark::Mark::Busy);
        m_progress.resetBars();
    });
    connect(&port, &StationPort::jobEnded, this, [this, &port](const JobOutcome& outcome) {
        m_progress.stopEstimate();
        m_controls.mark->setMark(PassFailMark::markOf(outcome.result.kind));
        m_progress.showStatusText(OneLine(outcome.result.text));
        m_passed = m_passedBefore + port.passed();
        m_failed = m_failedBefore + port.failed();
        showTally();
    });
}

// A failure of an unattended port is heard, not boxed. The board's record
// is in the store by now: the shift's count is read again.
void StationControl::onJobEnded(const JobOutcome& outcome)
{
    if (m_shiftTally)
        m_shiftTally->refresh();
    const bool watched = m_station && m_station->plan().watch == JobPlan::Watch::Operator;
    if (!watched && !outcome.completed() && outcome.result.kind != JobResultKind::Cancelled)
        m_boxes.beep();
}

void StationControl::showBox(const QString& caption, const QString& text)
{
    m_boxes.showBox(m_controls.window, caption, text, BoxService::Icon::Warning);
}

void StationControl::setControlsEnabled(bool enabled)
{
    m_controlsEnabled = enabled;
    updateRepeatBox();
}

void StationControl::setDumpSelected(bool dump)
{
    m_dumpSelected = dump;
    if (dump)
        m_controls.repeatBox->setChecked(false);
    updateRepeatBox();
}

void StationControl::updateRepeatBox()
{
    m_controls.repeatBox->setEnabled(m_controlsEnabled && !m_dumpSelected);
}

void StationControl::onStationEnded()
{
    m_progress.setWatchdogEnabled(true);
    if (m_labelFields)
        m_labelFields->stationEnded();
    // The station goes once its own signal has returned, its folder with it.
    std::exchange(m_station, nullptr)->deleteLater();
    Q_EMIT ended();
}

void StationControl::showTally()
{
    const int passed = hasGang() ? m_gangView->passed() : m_passed;
    const int failed = hasGang() ? m_gangView->failed() : m_failed;
    m_controls.tally->setText(QStringLiteral("Boards: %1 passed \u00b7 %2 failed").arg(passed).arg(failed));
}
