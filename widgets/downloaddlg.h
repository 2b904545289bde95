#pragma once

#include "config/configmodel.h"
#include "engine/protocol/targetparams.h"
#include "image/unitidentity.h"
#include "job/jobsession.h"
#include "platform/systemmenu.h"
#include "widgets/configeditor.h"
#include "widgets/jobcontrol.h"
#include "widgets/optionpanel.h"
#include "widgets/progressdisplay.h"
#include "widgets/shellservices.h"
#include "widgets/stationcontrol.h"
#include "widgets/stationlayout.h"

#include <QDialog>

#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QStatusBar;

namespace Ui {
class CDownloadDlg;
}

// The main window (dialog template 102). It brings the template to its
// configured state at start-up, holds the parts that do the work (the job
// session, the job controls, the progress display, the option panel) and
// cleans up when it goes. It shows and asks; the job session does the jobs.
class CDownloadDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CDownloadDlg(const ShellServices& services, QWidget* parent = nullptr);
    // The clean-up of the working files, then the worker's end.
    ~CDownloadDlg() override;

    // The start-up sequence. False when the configuration could not be
    // read or written; the error has been shown and the window must close.
    bool OnInitDialog();

    JobSession& session() { return m_session; }
    QStatusBar* statusBar() const { return m_statusBar; }
    // The configuration editor's text as a save writes it: the bytes of the
    // configuration text where the operator did not edit it.
    QByteArray editorText() const { return m_editor->text(); }
    bool isEditorLocked() const { return m_editor->isLocked(); }

    // The job controls, and the station that runs every job of the window.
    JobControl& jobs() { return *m_jobs; }
    StationControl& station() { return *m_station; }
    // The gang view, when the configuration sets "GangPorts"; else null.
    GangView* gangView() const { return m_stationLayout->gangView(); }

    // The window's context menu: without a configured "Title", a separator
    // and "&About Me...", which opens the about dialog, unless the item is
    // in the window's system menu (Windows). Empty otherwise.
    std::unique_ptr<QMenu> createContextMenu();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showAboutBox();
    // The command of "&About Me..." in the system menu.
    static constexpr unsigned AboutCommandId = 16;
    void convertTemplate();
    void nameControlsForScreenReaders();
    void fillSectionList();
    void restoreSelections();
    void applyWorkModeSetting();
    void applyGangPorts(bool labels);
    void applyLabels(const UnitSettings& settings);
    void createStatusBar();
    void placeStatusBar();
    void showError(const QString& text);

    ShellServices m_services;
    std::unique_ptr<Ui::CDownloadDlg> m_ui;
    TargetParams m_params;
    JobSession m_session;
    // Made once the template's controls exist.
    std::unique_ptr<ProgressDisplay> m_progress;
    std::unique_ptr<OptionPanel> m_options;
    std::unique_ptr<StationLayout> m_stationLayout;
    std::unique_ptr<StationControl> m_station;
    std::unique_ptr<JobControl> m_jobs;
    std::unique_ptr<ConfigEditor> m_editor;

    QString m_strModulePath;
    QString m_strModuleDir;
    QString m_strTempDir;
    QString m_strIniPath;
    ConfigModel m_config;
    std::vector<SegmentInfo> m_segments;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_versionPart = nullptr;
    QLabel* m_summaryPart = nullptr;
    QLabel* m_recordsPart = nullptr;
    QLabel* m_identitiesPart = nullptr;
    bool m_hasTitle = false;
    // "&About Me..." in the native system menu, where the system has one.
    std::unique_ptr<SystemMenuItem> m_aboutItem;
    // What the updater of a failed hand-off said, shown once the window is up.
    QString m_updaterFailure;
    // Why the configuration's gang cannot be shown, told once the window is up.
    QString m_gangPortsFault;
    // Why the configuration's [Unit] settings cannot be used, told once the
    // window is up (every job is refused with it too).
    QString m_unitFault;
    // Why the configuration block cannot be trusted; empty when it can.
    QString m_configDamage;
    bool m_configDamageTold = false;
};
