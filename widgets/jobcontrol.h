#pragma once

#include "config/configmodel.h"
#include "engine/protocol/targetparams.h"

#include <QObject>
#include <QString>

#include <vector>

class BoxService;
class FileChooser;
class OptionPanel;
class ProgressDisplay;
class StationControl;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

// The job controls of the main window: they turn the operator's choices
// into a job plan (the planner both faces use, station/jobplanner.h), run
// it on the window's station (StationControl) and bring the controls back
// when the job ends or is cancelled. The controls follow the job's state,
// which is this object's own: the editor, the close question and the keys
// read it, never a caption.
//
// A start returns at once; the job runs on the station's port (the
// window's own job session for a single port) and Cancel stops it at any
// moment, also while its image is being prepared. Meanwhile the lists are
// disabled.
class JobControl : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle,     // no job; the action button starts one
        Starting, // the job's image is prepared and its port opened
        Running,  // the board may answer, or is at work; the action button cancels
        Stopping, // cancelled; the station finishes what it was doing
    };

    struct Controls
    {
        QComboBox* modeList;       // 1001
        QComboBox* sectionList;    // 1003
        QComboBox* portList;       // 1009
        QLineEdit* fileEdit;       // 1002
        QPushButton* browseButton; // 1008
        QPushButton* actionButton; // 1004
        QWidget* window;           // owner of boxes and file dialogs
    };

    struct Services
    {
        ProgressDisplay& progress;
        OptionPanel& options;
        BoxService& boxes;
        FileChooser& files;
        StationControl& station;
    };

    JobControl(const Controls& controls, const Services& services, TargetParams& params,
               QObject* parent = nullptr);

    // What start-up hands over: the configuration, the section table, the
    // working directory (ending in '/'), and the program whose
    // configuration it is (a relative "JobRecord" counts from its folder).
    void setConfiguration(const ConfigModel* config, const std::vector<SegmentInfo>* sections,
                          const QString& tempDir, const QString& configuredProgram);
    // The executable's configuration block is damaged: every start is
    // refused with this text until the configuration is restored.
    void refuseJobs(const QString& reason) { m_jobRefusal = reason; }

    void OnSelchangeMode();
    void OnBrowse();
    void OnAction();

    State state() const { return m_state; }
    bool isJobRunning() const { return m_state != State::Idle; }
    // Stops a running job as the Cancel button does (closing the window).
    void cancelRunningJob();

    QString filePath() const { return m_strFilePath; }

Q_SIGNALS:
    void stateChanged(JobControl::State state);

private:
    WorkMode selectedMode() const;
    QString refusalForStart() const;
    void showWholeImageRange();
    void startJob();
    void onPortState();
    void onStationEnded();
    void setState(State state);
    void setListsEnabled(bool enabled);
    void showControlsRunning(const QString& idleText);
    void CancelJob(const QString& idleText);
    void EnableJobControls();
    void showError(const QString& text);
    void setFilePath(const QString& path);

    Controls m_controls;
    Services m_services;
    TargetParams& m_params;
    const ConfigModel* m_config = nullptr;
    const std::vector<SegmentInfo>* m_sections = nullptr;
    QString m_tempDir;
    QString m_configuredProgram;
    QString m_jobRefusal;
    State m_state = State::Idle;

    QString m_strFilePath;
    int m_bWholeImage = 0;
};

// The idle text of the action button for a mode position (0, 1, 2).
QString IdleTextOfMode(int mode);
