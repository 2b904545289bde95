#include "widgets/jobcontrol.h"

#include "base/boxservice.h"
#include "engine/protocol/stages.h"
#include "image/downloadimage.h"
#include "image/dumptarget.h"
#include "job/exitcodes.h"
#include "job/jobrecorder.h"
#include "job/jobsession.h"
#include "job/timeoutrules.h"
#include "options/optioncatalog.h"
#include "station/gangports.h"
#include "widgets/filechooser.h"
#include "widgets/optionpanel.h"
#include "widgets/progressdisplay.h"
#include "widgets/serialportlist.h"
#include "widgets/stationcontrol.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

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
    connect(&m_services.session, &JobSession::finished, this, &JobControl::OnJobFinished);
    connect(&m_services.session, &JobSession::portOpened, this, &JobControl::onPortOpened);
    if (m_services.station)
        connect(m_services.station, &StationControl::ended, this, &JobControl::onStationEnded);
}

void JobControl::setConfiguration(const ConfigModel* config, const std::vector<SegmentInfo>* sections,
                                  const QString& tempDir, int initTimeMs)
{
    m_config = config;
    m_sections = sections;
    m_tempDir = tempDir;
    m_initTimeMs = initTimeMs;
}

WorkMode JobControl::selectedMode() const
{
    return static_cast<WorkMode>(m_controls.modeList->currentIndex());
}

bool JobControl::isJobRunning() const
{
    const int mode = m_controls.modeList->currentIndex();
    return mode >= 0 && mode <= 2 && m_controls.actionButton->text() != IdleTextOfMode(mode);
}

void JobControl::OnSelchangeMode()
{
    const int mode = m_controls.modeList->currentIndex();
    if (mode >= 0 && mode <= 2) {
        m_controls.browseButton->setEnabled(mode != 1);
        m_controls.actionButton->setText(IdleTextOfMode(mode));
    }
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
    // A start in progress is answered within moments; a second press would
    // start the job twice.
    if (m_starting)
        return;
    // The steps of every press, before anything depends on the mode.
    const int mode = m_controls.modeList->currentIndex();
    const QString buttonText = m_controls.actionButton->text();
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
    const QString idleText = IdleTextOfMode(mode);
    if (buttonText != idleText) {
        m_services.progress.stopWatchdog();
        CancelJob(idleText);
        return;
    }

    const QString refusal = refusalForStart(mode);
    if (!refusal.isEmpty()) {
        showError(refusal);
        return;
    }
    if (m_services.station && m_services.station->takesJobs()) {
        startOnStation();
        return;
    }
    if (selectedMode() == WorkMode::Download)
        startDownload();
    else
        handshake({selectedMode(), {}, m_strFilePath});
}

// A job needs a section and a selection in every option list, a file where
// the mode reads or writes one, and a download a compression that the
// configuration names rightly; nothing reaches the worker without.
QString JobControl::refusalForStart(int mode) const
{
    if (!m_jobRefusal.isEmpty())
        return m_jobRefusal;
    const int section = m_controls.sectionList->currentIndex();
    if (!m_sections || m_sections->empty())
        return QStringLiteral("The configuration has no flash sections.");
    if (section < 0 || std::size_t(section) >= m_sections->size())
        return QStringLiteral("Choose a section in the Section list.");
    const QString missingOption = m_services.options.missingSelectionText();
    if (!missingOption.isEmpty())
        return missingOption;
    if (m_strFilePath.isEmpty() && mode == 0)
        return QStringLiteral("Please choose to download files!");
    if (m_strFilePath.isEmpty() && mode == 2)
        return QStringLiteral("Please choose to dump files!");
    if (mode == 2) {
        const QString refusal = CheckDumpTarget(m_strFilePath);
        if (!refusal.isEmpty())
            return refusal;
    }
    QString wrongCompression;
    if (mode == 0 && !compression(&wrongCompression))
        return wrongCompression;
    return QString();
}

// The configuration's "Compression"; a value that names none is refused
// when a download starts (refusalForStart), with *error as its text.
std::optional<ImageCompression> JobControl::compression(QString* error) const
{
    return m_config ? ConfiguredCompression(*m_config, error) : ImageCompression::Default;
}

void JobControl::startDownload()
{
    const DownloadFileCheck check =
        CheckDownloadFile(m_strFilePath, m_bWholeImage != 0, m_params.sectionStart, m_params.sectionSize);
    if (check.verdict != DownloadFileVerdict::Accepted) {
        showError(check.message);
        return;
    }
    handshake({WorkMode::Download,
               {m_strFilePath, m_bWholeImage != 0, m_tempDir, m_params.sectionStart, m_params.sectionSize,
                check.length, compression().value_or(ImageCompression::Default)},
               QString()});
}

// The port-open handshake with the worker: the request goes out, and the
// job goes on in onPortOpened once the worker has answered.
void JobControl::handshake(const PendingStart& start)
{
    m_services.progress.setSectionSize(m_params.sectionSize);
    const unsigned port = SerialPortList::SelectedPortNumber(m_controls.portList);
    const int section = m_controls.sectionList->currentIndex();
    m_services.recorder.begin({port, QString(), m_services.options.positions(), start.mode,
                               (*m_sections)[std::size_t(section)].name, m_params.sectionStart,
                               m_params.sectionSize, m_strFilePath});
    m_starting = start;
    // Nothing the job depends on may change until it runs.
    setListsEnabled(false);
    m_services.session.openPort(m_params, m_initTimeMs, port);
}

// The worker's answer. A failure has been reported by the worker's own box.
void JobControl::onPortOpened(bool opened)
{
    if (!m_starting)
        return;
    const PendingStart start = *std::exchange(m_starting, std::nullopt);
    if (!opened) {
        EnableJobControls();
        recordJobEnd(ExitPortFailed, QLatin1String(Stage::CannotOpenPortText));
        return;
    }
    if (start.mode == WorkMode::Dump) {
        QString error;
        if (!m_services.session.openDumpFile(start.dumpPath, &error)) {
            // Nothing has started yet: the port goes back and the controls
            // are as they were.
            m_services.session.releasePort();
            EnableJobControls();
            showError(error);
            recordJobEnd(ExitJobFailed, error);
            return;
        }
    }
    ShowJobRunning(IdleTextOfMode(int(start.mode)));
    // Prepared off the window's thread, so the window keeps painting and
    // Cancel works; the worker waits for the image before it needs it.
    if (start.mode == WorkMode::Download)
        m_services.session.prepareImageInBackground(start.image);
}

// The job of a gang, or of Repeat: every port of the gang, or the selected
// port board after board, on the window's station. Its ports report their
// own failures; nothing here waits for the worker.
void JobControl::startOnStation()
{
    const WorkMode mode = selectedMode();
    const QString refusal = stationRefusal(mode);
    if (!refusal.isEmpty()) {
        showError(refusal);
        return;
    }
    const int section = m_controls.sectionList->currentIndex();
    JobPlan plan;
    plan.params = m_params;
    plan.optionPositions = m_services.options.positions();
    plan.mode = mode;
    plan.section = (*m_sections)[std::size_t(section)];
    plan.file = m_strFilePath;
    plan.initTimeMs = m_initTimeMs;
    plan.verify =
        m_config && m_config->ReadConfigValue(QStringLiteral("Config"), QStringLiteral("Verify"), 0) != 0;
    plan.recordPath = m_services.recorder.path();
    // The window waits for the boot ROM until its operator cancels, as it
    // always has; its station's ports watch the rest of the job themselves.
    plan.bootWaitSeconds = 0;
    plan.readBackWaitSeconds = VerifyBootWaitSeconds;
    plan.silenceLimitSeconds = UnwatchedSilenceSeconds(plan.section.size);
    plan.compression = compression().value_or(ImageCompression::Default);
    plan.loop = m_services.station->repeats();
    if (m_services.station->hasGang()) {
        plan.ports = m_services.station->gangPorts();
    } else {
        PortPlan port;
        ResolvePortName(m_controls.portList->currentText(), &port, nullptr);
        plan.ports.push_back(port);
    }
    for (PortPlan& port : plan.ports) {
        port.file =
            mode == WorkMode::Dump && plan.ports.size() > 1 ? PortFileName(plan.file, port.label) : plan.file;
        const QString refusal = mode == WorkMode::Dump ? CheckDumpTarget(port.file) : QString();
        if (!refusal.isEmpty()) {
            showError(refusal);
            return;
        }
    }
    if (mode == WorkMode::Download) {
        const DownloadFileCheck check =
            CheckDownloadFile(m_strFilePath, m_bWholeImage != 0, m_params.sectionStart, m_params.sectionSize);
        if (check.verdict != DownloadFileVerdict::Accepted) {
            showError(check.message);
            return;
        }
        plan.wholeImage = check.wholeImage;
        plan.checkedLength = check.length;
    }
    showControlsRunning(IdleTextOfMode(int(mode)));
    m_services.station->start(plan, m_tempDir + QLatin1String(StationDirectory));
}

// What a station cannot run although the window's single job could.
QString JobControl::stationRefusal(WorkMode mode) const
{
    if (mode == WorkMode::Dump && m_services.station->repeats())
        return QStringLiteral(
            "Repeat runs downloads and erases; a dump of board after board would write over "
            "the last board's file.");
    if (!m_services.station->hasGang() && !IsPortName(m_controls.portList->currentText()))
        return QStringLiteral("Choose a port in the Serial Port list.");
    return QString();
}

void JobControl::onStationEnded()
{
    const QString text = m_controls.actionButton->text();
    if (text.startsWith(CancelPrefix))
        m_controls.actionButton->setText(text.mid(CancelPrefix.size()));
    EnableJobControls();
}

void JobControl::ShowJobRunning(const QString& idleText)
{
    m_services.session.armFirstStage(selectedMode());
    showControlsRunning(idleText);
}

void JobControl::showControlsRunning(const QString& idleText)
{
    const QString startText = QStringLiteral("Enter %1 Progress...").arg(idleText);
    m_controls.actionButton->setText(CancelPrefix + idleText);
    m_services.progress.showStatusText(startText);
    m_services.progress.resetBars();
    setListsEnabled(false);
    if (m_services.station)
        m_services.station->setControlsEnabled(false);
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

void JobControl::CancelJob(const QString& idleText)
{
    m_services.progress.stopEstimate();
    if (m_services.station && m_services.station->isRunning()) {
        // Every port's job in hand ends cancelled, and records so itself.
        m_services.station->cancel();
        m_controls.actionButton->setText(idleText);
        m_services.progress.showStatusText(QStringLiteral("Cancel"));
        m_services.progress.resetBars();
        EnableJobControls();
        return;
    }
    // The worker stops at once and closes the port; a dump's file is left
    // as it was before the job.
    m_services.session.cancel(selectedMode());
    m_controls.actionButton->setText(idleText);
    m_services.progress.showStatusText(QStringLiteral("Cancel"));
    m_services.progress.resetBars();
    EnableJobControls();
    recordJobEnd(ExitCancelled, QStringLiteral("Cancel"));
}

void JobControl::cancelRunningJob()
{
    if (!isJobRunning())
        return;
    m_services.progress.stopWatchdog();
    CancelJob(IdleTextOfMode(m_controls.modeList->currentIndex()));
}

void JobControl::OnJobFinished()
{
    const QString text = m_controls.actionButton->text();
    if (text.size() > 10)
        m_controls.actionButton->setText(text.mid(CancelPrefix.size()));
    EnableJobControls();
    recordJobEnd(m_services.recorder.finishedCode());
}

void JobControl::EnableJobControls()
{
    m_controls.browseButton->setEnabled(true);
    m_controls.portList->setEnabled(true);
    const int sections = m_sections ? int(m_sections->size()) : 0;
    m_controls.modeList->setEnabled(!m_config || !IsWorkModePinned(m_config->workModeSetting()));
    m_controls.sectionList->setEnabled(!m_config || !IsSectionPinned(m_config->sectionSetting(), sections));
    m_services.options.setListsEnabled(true);
    if (m_services.station)
        m_services.station->setControlsEnabled(true);
}

void JobControl::showError(const QString& text)
{
    m_services.boxes.showBox(m_controls.window, ErrorCaption, text, BoxService::Icon::Warning);
}

// A record that cannot be written is the operator's to know; the job's own
// outcome, already shown, stays as it is.
void JobControl::recordJobEnd(int exitCode, const QString& status)
{
    QString error;
    if (!m_services.recorder.end(exitCode, &error, status))
        showError(QStringLiteral("The job record was not written: %1").arg(error));
}

void JobControl::setFilePath(const QString& path)
{
    m_strFilePath = path;
    m_controls.fileEdit->setText(path);
}
