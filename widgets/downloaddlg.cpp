#include "widgets/downloaddlg.h"

#include "base/boxservice.h"
#include "base/versiontext.h"
#include "config/configload.h"
#include "config/workingfiles.h"
#include "platform/directorytree.h"
#include "platform/tempdir.h"
#include "station/gangports.h"
#include "station/station.h"
#include "ui_downloaddlg.h"
#include "widgets/aboutbox.h"
#include "widgets/appicon.h"
#include "widgets/controlids.h"
#include "widgets/dialogtemplate.h"
#include "widgets/serialportlist.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QStringList>

namespace {

// The strip at the right edge that holds the option panel: 230 pixels in
// the template's original font, which are 153 dialog units.
constexpr int OptionStripUnits = 153;
// Part 0 of the status bar ends 100 pixels from the left edge in the
// template's original font: 67 dialog units.
constexpr int VersionPartUnits = 67;

} // namespace

CDownloadDlg::CDownloadDlg(const ShellServices& services, QWidget* parent)
    : QDialog(parent), m_services(services), m_ui(std::make_unique<Ui::CDownloadDlg>()),
      m_session(JobSession::BoxDelivery::WorkerWaitsForClose)
{
    m_ui->setupUi(this);
    // A main window of its own, with caption, system menu, minimise and
    // close boxes and a fixed size: as a dialog, many window managers would
    // leave the minimise box out.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    convertTemplate();
    nameControlsForScreenReaders();
    setWindowIcon(ApplicationIcon());

    m_progress = std::make_unique<ProgressDisplay>(
        ProgressDisplay::Controls{m_ui->statusLine, m_ui->subProgressBar, m_ui->subProgressPercent,
                                  m_ui->mainProgressBar, m_ui->mainProgressPercent, this},
        m_services.timers, m_services.boxes);
    m_options = std::make_unique<OptionPanel>(
        OptionPanel::Controls{{m_ui->chipTypeList, m_ui->xtalList, m_ui->flashIfList, m_ui->memTypeList,
                               m_ui->memSizeList, m_ui->sdramModeList},
                              m_ui->optionPanelButton,
                              this,
                              HorizontalDialogUnitsToPixels(OptionStripUnits, DialogBaseUnitsOf(font()))},
        m_params);
    m_stationLayout = std::make_unique<StationLayout>(this);
    m_station = std::make_unique<StationControl>(
        StationControl::Controls{m_stationLayout->repeatBox(), m_stationLayout->mark(),
                                 m_stationLayout->tally(), m_stationLayout->shiftTally(), this},
        m_session, *m_progress, m_services.boxes);
    m_jobs = std::make_unique<JobControl>(
        JobControl::Controls{m_ui->modeList, m_ui->sectionList, m_ui->serialPortList, m_ui->fileEdit,
                             m_ui->browseButton, m_ui->actionButton, this},
        JobControl::Services{*m_progress, *m_options, m_services.boxes, m_services.files, *m_station},
        m_params);
}

CDownloadDlg::~CDownloadDlg()
{
    // OnDestroy: a job still running was cancelled by the close; the image
    // being prepared is finished before its files are deleted.
    m_session.waitForPreparation();
    // A station still running was cancelled by the close; its workers end
    // here, before its files go.
    m_station.reset();
    if (!m_strTempDir.isEmpty()) {
        DeleteDirectoryTree(m_strTempDir + QLatin1String(StationDirectory));
        WorkingFiles::removeAtExit(m_strTempDir, m_strIniPath, m_session.shared().packedImagePath());
    }
    m_segments.clear();
    // The worker's thread ends with the session, after the widgets that
    // show its reports.
    m_editor.reset();
    m_jobs.reset();
    m_options.reset();
    m_progress.reset();
}

// The template's dialog units become pixels of the window's font. A closed
// drop-down list is as high as its font needs; the dropped list shows as
// many items as the template's height holds.
void CDownloadDlg::convertTemplate()
{
    ConvertDialogTemplate(this);
    const DialogBaseUnits base = DialogBaseUnitsOf(font());
    for (const DialogControl& control : MainWindowControls) {
        if (control.dropDownHeight == 0)
            continue;
        auto* list = findChild<QComboBox*>(QLatin1String(control.objectName));
        list->resize(list->width(), std::max(list->height(), list->sizeHint().height()));
        const int itemHeight = std::max(1, list->fontMetrics().height() + 2);
        const int dropped = VerticalDialogUnitsToPixels(control.dropDownHeight, base) - list->height();
        list->setMaxVisibleItems(std::max(1, dropped / itemHeight));
    }
}

bool CDownloadDlg::OnInitDialog()
{
    // 1. The template's lists hold their items; the six with items select
    // their first entry.
    for (QComboBox* list : {m_ui->modeList, m_ui->xtalList, m_ui->memTypeList, m_ui->memSizeList,
                            m_ui->sdramModeList, m_ui->flashIfList})
        list->setCurrentIndex(0);
    // 2. The icon was set when the window was built.
    // 3, 4. Where the program lives and works.
    m_strModulePath = m_services.modulePath;
    m_strModuleDir = WorkingFiles::moduleDirectory(m_strModulePath);
    QString error;
    m_strTempDir = PrivateTempDir(&error);
    if (m_strTempDir.isEmpty()) {
        showError(error);
        return false;
    }
    // 5-7. What an earlier run left behind goes; a failed hand-off's report
    // is kept for the operator.
    WorkingFiles::clearLeftovers(m_strTempDir, m_strModuleDir);
    m_updaterFailure = WorkingFiles::takeUpdaterFailureReport(m_strTempDir);
    m_editor = std::make_unique<ConfigEditor>(ConfigEditor::Context{
        m_ui->configEditor, this, m_services.boxes, [this] { return m_jobs->isJobRunning(); },
        [this] { accept(); }, m_strModulePath, m_strModuleDir, m_strTempDir});
    // 8. The window opens narrow.
    m_options->ToggleOptionPanel();
    // 9. The configuration block into the temporary INI file.
    m_strIniPath = WorkingFiles::iniPath(m_strTempDir);
    LoadedConfig loaded = LoadConfiguration(m_strModulePath, m_strIniPath, ConfigFileKind::Executable);
    if (!loaded.ok) {
        showError(loaded.error);
        return false;
    }
    m_config = std::move(loaded.model);
    m_configDamage = loaded.damage;
    // 10. The caption. Without one, the system menu offers the about dialog
    // where the system has one (Windows), else the context menu does.
    const QString title = m_config.title();
    m_hasTitle = !title.isEmpty();
    if (m_hasTitle)
        setWindowTitle(title);
    else
        m_aboutItem = std::make_unique<SystemMenuItem>(
            winId(), AboutCommandId, QStringLiteral("&About Me..."), [this] { showAboutBox(); });
    // A damaged block is never silent: the caption says so for as long as
    // the window runs on the built-in text, and no job starts.
    if (!m_configDamage.isEmpty()) {
        setWindowTitle(windowTitle() + QStringLiteral(" (configuration damaged)"));
        m_jobs->refuseJobs(m_configDamage);
    }
    // 11. The serial ports, and the gang that a production line may pin,
    // each port with its board's label field where [Unit] asks for labels.
    SerialPortList::FillPortList(m_ui->serialPortList);
    const std::optional<UnitSettings> unit = ReadUnitSettings(m_config, &m_unitFault);
    applyGangPorts(unit && unit->asksForLabels());
    if (unit && unit->asksForLabels())
        applyLabels(*unit);
    // 12. The configuration text, byte for byte, in the editor; for a
    // damaged block the damaged text, so that it can be corrected and saved.
    m_editor->setText(loaded.damagedText.isEmpty() ? m_config.ini().text() : loaded.damagedText);
    // 13, 14. The section table and the "Section" setting.
    fillSectionList();
    // 15, 16. The chip list, then every saved selection.
    m_options->fillChipList();
    restoreSelections();
    // 17. "WorkMode".
    applyWorkModeSetting();
    // 18, 19. The protected range and the boot pause.
    ApplyProtectedRange(m_config, &m_params);
    m_jobs->setConfiguration(&m_config, &m_segments, m_strTempDir, m_strModulePath);
    // 20, 21. The status bar and the option summary; the count of the
    // shift where the job record is a database.
    createStatusBar();
    m_station->countShifts(m_config, QFileInfo(m_strModulePath).absolutePath());
    m_options->ShowOptionSummary();
    // 22. "DisableEtcOpt".
    m_options->applyDisableEtcOpt(m_config.etcOptionsDisabled());
    // 23. Last, the worker.
    m_session.startEngine();
    return true;
}

// Each control gets the name a screen reader speaks; each label is the
// label of its control, which is how a reader on Linux names a list.
void CDownloadDlg::nameControlsForScreenReaders()
{
    for (const DialogControl& control : MainWindowControls) {
        if (control.accessibleName)
            findChild<QWidget*>(QLatin1String(control.objectName))
                ->setAccessibleName(QLatin1String(control.accessibleName));
    }
    for (const auto& [label, control] : MainWindowLabels)
        findChild<QLabel*>(QLatin1String(label))->setBuddy(findChild<QWidget*>(QLatin1String(control)));
}

void CDownloadDlg::fillSectionList()
{
    m_segments = m_config.LoadSegmentTable();
    for (const SegmentInfo& segment : m_segments)
        m_ui->sectionList->addItem(segment.name);
    const int setting = m_config.sectionSetting();
    const bool pinned = IsSectionPinned(setting, int(m_segments.size()));
    m_ui->sectionList->setCurrentIndex(pinned ? setting : (m_segments.empty() ? -1 : 0));
    m_ui->sectionList->setEnabled(!pinned);
}

void CDownloadDlg::restoreSelections()
{
    m_options->restore(TargetOption::ChipType, m_config);
    SerialPortList::RestoreSelection(m_ui->serialPortList, m_config);
    for (TargetOption option : {TargetOption::Xtal, TargetOption::MemType, TargetOption::MemSize,
                                TargetOption::SdramMode, TargetOption::FlashIf})
        m_options->restore(option, m_config);
}

void CDownloadDlg::applyWorkModeSetting()
{
    const int setting = m_config.workModeSetting();
    if (!IsWorkModePinned(setting))
        return;
    m_ui->modeList->setCurrentIndex(setting >= 0 && setting < m_ui->modeList->count() ? setting : -1);
    m_jobs->OnSelchangeMode();
    m_ui->modeList->setEnabled(false);
}

// [Config] "GangPorts": the gang layout, one row per port. A list that
// breaks the gang's rules is told once the window is up, and the window
// keeps its single port.
void CDownloadDlg::applyGangPorts(bool labels)
{
    const std::optional<QString> setting = m_config.gangPortsSetting();
    if (!setting)
        return;
    const QStringList names = SplitGangPorts(*setting);
    m_gangPortsFault = CheckGangPorts(names, GangPortsSource::Configuration);
    if (!m_gangPortsFault.isEmpty()) {
        m_gangPortsFault +=
            QStringLiteral("\nThe window shows the single Serial Port list instead of the gang.");
        return;
    }
    m_stationLayout->showGang(names, labels);
    m_station->showGang(m_stationLayout->gangView(), names);
}

// [Unit] LabelPattern: a field for each port's next board, whose scan is
// offered to the station's labels; with StartOnScan a label that is taken
// starts the job when none runs.
void CDownloadDlg::applyLabels(const UnitSettings& settings)
{
    m_stationLayout->showLabelField();
    const bool startOnScan = settings.startOnScan;
    m_station->useLabelFields(settings, m_stationLayout->labelFields(), [this, startOnScan] {
        if (startOnScan && m_jobs->state() == JobControl::State::Idle)
            m_jobs->OnAction();
    });
}

void CDownloadDlg::createStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QLatin1String(StatusBarControl.objectName));
    m_statusBar->setSizeGripEnabled(false);
    m_versionPart = new QLabel(QStringLiteral("<Config> ") + GetVersionText(), m_statusBar);
    m_versionPart->setObjectName(QStringLiteral("statusVersionPart"));
    m_versionPart->setTextFormat(Qt::PlainText);
    m_versionPart->setFixedWidth(HorizontalDialogUnitsToPixels(VersionPartUnits, DialogBaseUnitsOf(font())));
    m_summaryPart = new QLabel(m_statusBar);
    m_summaryPart->setObjectName(QStringLiteral("statusSummaryPart"));
    m_summaryPart->setTextFormat(Qt::PlainText);
    // Records that wait for the line's server: shown only while some do.
    m_recordsPart = new QLabel(m_statusBar);
    m_recordsPart->setObjectName(QStringLiteral("statusRecordsPart"));
    m_recordsPart->setTextFormat(Qt::PlainText);
    m_recordsPart->hide();
    // A range of identities that runs low: shown once it does.
    m_identitiesPart = new QLabel(m_statusBar);
    m_identitiesPart->setObjectName(QStringLiteral("statusIdentitiesPart"));
    m_identitiesPart->setTextFormat(Qt::PlainText);
    m_identitiesPart->hide();
    m_statusBar->addWidget(m_versionPart);
    m_statusBar->addWidget(m_summaryPart, 1);
    m_statusBar->addPermanentWidget(m_identitiesPart);
    m_statusBar->addPermanentWidget(m_recordsPart);
    m_options->setSummaryLabel(m_summaryPart);
    m_station->showRecordsWaitingIn(m_recordsPart);
    m_station->showIdentitiesLowIn(m_identitiesPart);
    m_statusBar->show();
    placeStatusBar();
}

// The status bar runs along the bottom edge, whatever the window's width.
void CDownloadDlg::placeStatusBar()
{
    if (!m_statusBar)
        return;
    const int height = m_statusBar->sizeHint().height();
    m_statusBar->setGeometry(0, this->height() - height, width(), height);
}

void CDownloadDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    placeStatusBar();
    m_stationLayout->place();
}

void CDownloadDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // After the window is on screen, so the boxes have their owner; each
    // is told once.
    QStringList texts;
    if (!m_updaterFailure.isEmpty())
        texts << QStringLiteral("The last change of the configuration did not take effect:\n%1")
                     .arg(std::exchange(m_updaterFailure, QString()));
    if (!m_configDamage.isEmpty() && !m_configDamageTold) {
        m_configDamageTold = true;
        texts << m_configDamage;
    }
    if (!m_gangPortsFault.isEmpty())
        texts << std::exchange(m_gangPortsFault, QString());
    if (!m_unitFault.isEmpty())
        texts << std::exchange(m_unitFault, QString());
    for (const QString& text : texts)
        QMetaObject::invokeMethod(
            this, [this, text] { showError(text); }, Qt::QueuedConnection);
}

std::unique_ptr<QMenu> CDownloadDlg::createContextMenu()
{
    auto menu = std::make_unique<QMenu>();
    if (!m_hasTitle && !(m_aboutItem && m_aboutItem->isAdded())) {
        menu->addSeparator();
        QAction* about = menu->addAction(QStringLiteral("&About Me..."));
        about->setObjectName(QStringLiteral("aboutAction"));
        connect(about, &QAction::triggered, this, [this] { showAboutBox(); });
    }
    return menu;
}

void CDownloadDlg::showAboutBox()
{
    CAboutBox box(this);
    box.setLinkServices(&m_services.boxes, m_services.linkOpener);
    box.exec();
}

// Where the window manager owns the title bar's menu, the about item sits on
// the window's own context menu.
void CDownloadDlg::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu = createContextMenu();
    if (!menu->actions().isEmpty())
        menu->exec(event->globalPos());
}

void CDownloadDlg::keyPressEvent(QKeyEvent* event)
{
    // Esc never closes the main window.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDownloadDlg::closeEvent(QCloseEvent* event)
{
    if (m_jobs->isJobRunning()) {
        const BoxService::Answer answer = m_services.boxes.showBox(
            this, windowTitle(), QStringLiteral("A job is running. Stop it and close?"),
            BoxService::Icon::Question, BoxService::Buttons::YesNo, BoxService::Answer::No);
        if (answer != BoxService::Answer::Yes) {
            event->ignore();
            return;
        }
        // The port and a dump's file are closed before the window goes.
        m_jobs->cancelRunningJob();
    }
    QDialog::closeEvent(event);
}

void CDownloadDlg::showError(const QString& text)
{
    m_services.boxes.showBox(this, QStringLiteral("Error"), text, BoxService::Icon::Warning);
}
