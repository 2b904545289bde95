#include "widgets/jobcontrol.h"

#include "base/boxservice.h"
#include "image/downloadimage.h"
#include "options/optioncatalog.h"
#include "records/unitrow.h"
#include "station/jobplanner.h"
#include "station/station.h"
#include "widgets/filechooser.h"
#include "widgets/optionpanel.h"
#include "widgets/progressdisplay.h"
#include "widgets/serialportlist.h"
#include "widgets/stationcontrol.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

const QString ErrorCaption = QStringLiteral("Error");
// How long a read-back waits for the board to restart, as quorvell-cli's
// boot wait does by default.
constexpr int VerifyBootWaitSeconds = 60;
const QString CancelPrefix = QStringLiteral("Cancel ");

} // namespace

QString IdleTextOfMode(int mode)
{
    switch (mode) {
    case 0: return QStringLiteral("&Download");
    case 1: return QStringLiteral("&Erase");
    case 2: return QStringLiteral("D&ump");
    default: return QString();
    }
}

JobControl::JobControl(const Controls& controls, const Services& services, TargetParams& params,
                       QObject* parent)
    : QObject(parent), m_controls(controls), m_services(services), m_params(params)
{
    connect(m_controls.modeList, &QComboBox::activated, this, &JobControl::OnSelchangeMode);
    connect(m_controls.browseButton, &QPushButton::clicked, this, &JobControl::OnBrowse);
    connect(m_controls.sectionList, &QComboBox::activated, this, &JobControl::showWholeImageRange);
    connect(m_controls.actionButton, &QPushButton::clicked, this, &JobControl::OnAction);
    connect(&m_services.station, &StationControl::started, this, [this](Station* station) {
        connect(&station->port(0), &StationPort::stateChanged, this, &JobControl::onPortState);
    });
    connect(&m_services.station, &StationControl::ended, this, &JobControl::onStationEnded);
}

void JobControl::setConfiguration(const ConfigModel* config, const std::vector<SegmentInfo>* sections,
                                  const QString& tempDir, const QString& configuredProgram)
{
    m_config = config;
    m_sections = sections;
    m_tempDir = tempDir;
    m_configuredProgram = configuredProgram;
}

WorkMode JobControl::selectedMode() const
{
    return static_cast<WorkMode>(m_controls.modeList->currentIndex());
}

void JobControl::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void JobControl::OnSelchangeMode()
{
    const int mode = m_controls.modeList->currentIndex();
    if (mode >= 0 && mode <= 2) {
        m_controls.browseButton->setEnabled(mode != 1);
        m_controls.actionButton->setText(IdleTextOfMode(mode));
    }
    m_services.station.setDumpSelected(mode == 2);
    setFilePath(QString());
}

void JobControl::OnBrowse()
{
    const int mode = m_controls.modeList->currentIndex();
    if (mode == 0) {
        const QString path = m_services.files.chooseFileToOpen(m_controls.window);
        if (path.isEmpty())
            return;
        setFilePath(path);
        const WholeImageTest whole = IsWholeFlashImage(path);
        if (!whole.ok) {
            showError(whole.error);
            return;
        }
        m_bWholeImage = whole.wholeImage ? 1 : 0;
        showWholeImageRange();
    } else if (mode == 2) {
        const QString path = m_services.files.chooseFileToSave(m_controls.window);
        if (!path.isEmpty())
            setFilePath(path);
    }
}

// A whole flash image gives only the selected section's range. The
// operator sees which before the download starts: the status line says so
// when the file is chosen and when the section changes.
void JobControl::showWholeImageRange()
{
    const int section = m_controls.sectionList->currentIndex();
    if (m_controls.modeList->currentIndex() != 0 || !m_bWholeImage || m_strFilePath.isEmpty() ||
        !m_sections || section < 0 || std::size_t(section) >= m_sections->size())
        return;
    const SegmentInfo& segment = (*m_sections)[std::size_t(section)];
    const DownloadFileCheck check = CheckDownloadFile(m_strFilePath, true, segment.start, segment.size);
    if (check.verdict == DownloadFileVerdict::Accepted)
        m_services.progress.showStatusText(
            QStringLiteral("Whole flash image: %1 taken")
                .arg(TakenRangeText(SectionOfWholeImage(check.length, segment.start, segment.size))));
}

void JobControl::OnAction()
{
    switch (m_state) {
    case State::Starting:
    case State::Running:
        m_services.progress.stopWatchdog();
        CancelJob(IdleTextOfMode(m_controls.modeList->currentIndex()));
        return;
    case State::Stopping: return;
    case State::Idle: break;
    }
    // The steps of every press, before anything depends on the mode.
    const int mode = m_controls.modeList->currentIndex();
    SerialPortList::SaveSelection(m_controls.portList);
    m_services.options.OnSelchangeTargetOption();
    m_params.workMode = static_cast<std::uint8_t>(mode & 0xFF);
    const int section = m_controls.sectionList->currentIndex();
    if (m_sections && section >= 0 && std::size_t(section) < m_sections->size()) {
        m_params.sectionStart = (*m_sections)[std::size_t(section)].start;
        m_params.sectionSize = (*m_sections)[std::size_t(section)].size;
    }

    if (mode < 0 || mode > 2) {
        // Only a configuration that pins a mode the list does not have
        // leaves it without a selection.
        if (m_config && IsWorkModePinned(m_config->workModeSetting()))
            showError(QStringLiteral("The configuration sets WorkMode=%1, which is not a mode.")
                          .arg(m_config->workModeSetting()));
        return;
    }
    const QString refusal = refusalForStart();
    if (!refusal.isEmpty()) {
        showError(refusal);
        return;
    }
    startJob();
}

// What only the window refuses before the planner looks at a job: a
// damaged configuration, and a list without a selection (the planner takes
// the lists' texts).
QString JobControl::refusalForStart() const
{
    if (!m_jobRefusal.isEmpty())
        return m_jobRefusal;
    if (!m_sections || m_sections->empty())
        return QStringLiteral("The configuration has no flash sections.");
    return m_services.options.missingSelectionText();
}

// The job runs on the window's station: a single port as the operator
// watches it (its boxes on the window, its stalls left to the operator), a
// gang or Repeat as a station runs unattended. The planner refuses what
// neither face may run.
void JobControl::startJob()
{
    const bool unattended = m_services.station.hasGang() || m_services.station.repeats();
    JobChoices choices;
    choices.face = PlanFace::Window;
    choices.ports = m_services.station.hasGang() ? m_services.station.gangPortNames()
                                                 : QStringList{m_controls.portList->currentText()};
    choices.mode = m_controls.modeList->currentText();
    choices.sectionPosition = m_controls.sectionList->currentIndex();
    choices.file = m_strFilePath;
    const TargetOptionPositions positions = m_services.options.positions();
    for (const TargetOptionList& list : TargetOptionLists)
        choices.targetOptions[std::size_t(list.id)] = OptionEntryText(list.id, positions[list.id]);
    choices.configuredProgram = m_configuredProgram;
    // The window waits for the boot ROM until its operator cancels, as it
    // always has; a read-back waits for the board's restart a minute.
    choices.bootWaitSeconds = 0;
    choices.readBackWaitSeconds = VerifyBootWaitSeconds;
    // Where the window's operator watches the job, a silent board is theirs
    // to judge; a station's ports bound the silence themselves.
    choices.silenceLimitSeconds = unattended ? -1 : 0;
    choices.loop = m_services.station.repeats();
    choices.watch = unattended ? JobPlan::Watch::Unattended : JobPlan::Watch::Operator;

    QString error;
    const std::optional<JobPlan> plan = m_config ? PlanJob(choices, *m_config, &error) : std::nullopt;
    if (!plan || !m_services.station.openRecords(*plan, StationIdentityOf(*m_config), &error)) {
        showError(error);
        return;
    }
    m_services.progress.setSectionSize(plan->section.size);
    showControlsRunning(IdleTextOfMode(int(plan->mode)));
    setState(State::Starting);
    m_services.station.start(*plan, m_tempDir + QLatin1String(StationDirectory));
}

// The first port's port is open and armed (or gone, or its job over): the
// job is under way.
void JobControl::onPortState()
{
    if (m_state == State::Starting)
        setState(State::Running);
}

void JobControl::onStationEnded()
{
    m_controls.actionButton->setText(IdleTextOfMode(m_controls.modeList->currentIndex()));
    EnableJobControls();
    setState(State::Idle);
}

void JobControl::showControlsRunning(const QString& idleText)
{
    const QString startText = QStringLiteral("Enter %1 Progress...").arg(idleText);
    m_controls.actionButton->setText(CancelPrefix + idleText);
    m_services.progress.showStatusText(startText);
    m_services.progress.resetBars();
    setListsEnabled(false);
    m_services.station.setControlsEnabled(false);
}

// "...", the Serial Port, Mode and Section lists and the target option
// lists (the SDRAM Mode list is not touched).
void JobControl::setListsEnabled(bool enabled)
{
    m_controls.browseButton->setEnabled(enabled);
    m_controls.portList->setEnabled(enabled);
    m_controls.modeList->setEnabled(enabled);
    m_controls.sectionList->setEnabled(enabled);
    m_services.options.setListsEnabled(enabled);
}

// Every port's job in hand ends cancelled, and records so itself; the
// worker stops at once and closes the port, and a dump's file is left as it
// was before the job.
void JobControl::CancelJob(const QString& idleText)
{
    setState(State::Stopping);
    m_services.progress.stopEstimate();
    m_services.station.cancel();
    m_controls.actionButton->setText(idleText);
    m_services.progress.showStatusText(QStringLiteral("Cancel"));
    m_services.progress.resetBars();
}

void JobControl::cancelRunningJob()
{
    if (m_state != State::Starting && m_state != State::Running)
        return;
    m_services.progress.stopWatchdog();
    CancelJob(IdleTextOfMode(m_controls.modeList->currentIndex()));
}

void JobControl::EnableJobControls()
{
    m_controls.browseButton->setEnabled(true);
    m_controls.portList->setEnabled(true);
    const int sections = m_sections ? int(m_sections->size()) : 0;
    m_controls.modeList->setEnabled(!m_config || !IsWorkModePinned(m_config->workModeSetting()));
    m_controls.sectionList->setEnabled(!m_config || !IsSectionPinned(m_config->sectionSetting(), sections));
    m_services.options.setListsEnabled(true);
    m_services.station.setControlsEnabled(true);
}

void JobControl::showError(const QString& text)
{
    m_services.boxes.showBox(m_controls.window, ErrorCaption, text, BoxService::Icon::Warning);
}

void JobControl::setFilePath(const QString& path)
{
    m_strFilePath = path;
    m_controls.fileEdit->setText(path);
}
