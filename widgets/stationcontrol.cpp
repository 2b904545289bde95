#include "widgets/stationcontrol.h"

#include "base/boxservice.h"
#include "job/exitcodes.h"
#include "station/station.h"
#include "widgets/gangview.h"
#include "widgets/progressdisplay.h"

#include <QCheckBox>
#include <QLabel>

#include <utility>

StationControl::StationControl(const Controls& controls, ProgressDisplay& progress, BoxService& boxes,
                               QObject* parent)
    : QObject(parent), m_controls(controls), m_progress(progress), m_boxes(boxes)
{
    showTally();
}

void StationControl::showGang(GangView* view, const std::vector<PortPlan>& ports)
{
    m_gangView = view;
    m_gangPorts = ports;
    connect(m_gangView, &GangView::countsChanged, this, &StationControl::showTally);
    showTally();
}

StationControl::~StationControl() = default;

bool StationControl::repeats() const
{
    return m_controls.repeatBox->isChecked();
}

bool StationControl::takesJobs() const
{
    return hasGang() || repeats();
}

void StationControl::start(const JobPlan& plan, const QString& workDir)
{
    m_station = new Station(plan, workDir, this);
    connect(m_station, &Station::ended, this, &StationControl::onStationEnded);
    for (int i = 0; i < m_station->portCount(); ++i)
        connect(&m_station->port(i), &StationPort::jobEnded, this, &StationControl::onJobEnded);
    if (hasGang()) {
        m_gangView->follow(*m_station);
    } else {
        // The selected port's own watchdog ends a stalled board; the window's
        // would open a box on top.
        m_progress.setWatchdogEnabled(false);
        m_progress.resetBars();
        followSelectedPort(m_station->port(0));
    }
    Q_EMIT started(m_station);
    m_station->start();
}

void StationControl::cancel()
{
    if (m_station)
        m_station->cancel();
}

void StationControl::followSelectedPort(StationPort& port)
{
    m_controls.mark->setMark(PassFailMark::Mark::Idle);
    m_passedBefore = m_passed;
    m_failedBefore = m_failed;
    connect(&port, &StationPort::noticeShown, this, [this, &port](const QString& text) {
        const PassFailMark::Mark mark = m_controls.mark->mark();
        const bool resultShown = mark == PassFailMark::Mark::Passed || mark == PassFailMark::Mark::Failed;
        if (resultShown && port.state() == StationPort::State::WaitingForBoard) {
            m_progress.showStatusText(port.lastOutcome().text +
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
    connect(&port, &StationPort::statusChanged, &m_progress, &ProgressDisplay::OnStatus);
    connect(&port, &StationPort::subProgressChanged, &m_progress, &ProgressDisplay::OnSubProgress);
    connect(&port, &StationPort::mainProgressChanged, &m_progress, &ProgressDisplay::OnMainProgress);
    connect(&port, &StationPort::burstStarted, &m_progress, &ProgressDisplay::OnTimerOn);
    connect(&port, &StationPort::burstStopped, &m_progress, &ProgressDisplay::OnTimerOff);
    connect(&port, &StationPort::jobEnded, this, [this, &port](const JobOutcome& outcome) {
        m_progress.stopEstimate();
        m_controls.mark->setMark(PassFailMark::markOfExitCode(outcome.exitCode));
        m_progress.showStatusText(outcome.text);
        m_passed = m_passedBefore + port.passed();
        m_failed = m_failedBefore + port.failed();
        showTally();
    });
}

void StationControl::onJobEnded(const JobOutcome& outcome)
{
    if (outcome.exitCode != ExitSuccess && outcome.exitCode != ExitCancelled)
        m_boxes.beep();
}

void StationControl::setControlsEnabled(bool enabled)
{
    m_controls.repeatBox->setEnabled(enabled);
}

void StationControl::onStationEnded()
{
    m_progress.setWatchdogEnabled(true);
    // The station goes once its own signal has returned; its files with it.
    std::exchange(m_station, nullptr)->deleteLater();
    Q_EMIT ended();
}

void StationControl::showTally()
{
    const int passed = hasGang() ? m_gangView->passed() : m_passed;
    const int failed = hasGang() ? m_gangView->failed() : m_failed;
    m_controls.tally->setText(QStringLiteral("Boards: %1 passed \u00b7 %2 failed").arg(passed).arg(failed));
}
