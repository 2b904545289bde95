#pragma once

#include "config/configmodel.h"
#include "engine/protocol/targetparams.h"
#include "image/downloadimage.h"
#include "image/gzipmember.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class BoxService;
class FileChooser;
class JobRecorder;
class JobSession;
class OptionPanel;
class ProgressDisplay;
class StationControl;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

// The job controls of the main window: they turn the operator's choices
// into one job on the job session and bring the controls back when the
// job ends or is cancelled. A job runs exactly while the action button's
// text differs from the idle text of the selected mode ("Cancel " in front
// of it); the Mode list is disabled meanwhile, so the selected mode is the
// running job's mode.
//
// A start asks the job session for the port and returns; the job runs once
// the worker has answered (a moment later), so the window never waits for
// the worker. Meanwhile the lists are disabled and presses of the action
// button are ignored.
class JobControl : public QObject
{
    Q_OBJECT

public:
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
        JobSession& session;
        ProgressDisplay& progress;
        OptionPanel& options;
        BoxService& boxes;
        FileChooser& files;
        JobRecorder& recorder;
        // Runs the jobs of a gang, and of Repeat; null: the window has none.
        StationControl* station = nullptr;
    };

    JobControl(const Controls& controls, const Services& services, TargetParams& params,
               QObject* parent = nullptr);

    // What start-up hands over: the configuration, the section table, the
    // working directory (ending in '/') and [Main] "InitTimeMS".
    void setConfiguration(const ConfigModel* config, const std::vector<SegmentInfo>* sections,
                          const QString& tempDir, int initTimeMs);
    // The executable's configuration block is damaged: every start is
    // refused with this text until the configuration is restored.
    void refuseJobs(const QString& reason) { m_jobRefusal = reason; }

    void OnSelchangeMode();
    void OnBrowse();
    void OnAction();
    void OnJobFinished();

    bool isJobRunning() const;
    // A start waits for the worker's answer.
    bool isStarting() const { return m_starting.has_value(); }
    // Stops a running job as the Cancel button does (closing the window).
    void cancelRunningJob();

    QString filePath() const { return m_strFilePath; }

private:
    WorkMode selectedMode() const;
    QString refusalForStart(int mode) const;
    std::optional<ImageCompression> compression(QString* error = nullptr) const;
    void showWholeImageRange();
    // The start that waits for the worker's answer: its mode, and the image
    // to prepare (a download) or the file to write (a dump) once the port
    // is open.
    struct PendingStart
    {
        WorkMode mode;
        DownloadImageRequest image;
        QString dumpPath;
    };

    void startDownload();
    void handshake(const PendingStart& start);
    void onPortOpened(bool opened);
    void startOnStation();
    void onStationEnded();
    QString stationRefusal(WorkMode mode) const;
    void setListsEnabled(bool enabled);
    void ShowJobRunning(const QString& idleText);
    void showControlsRunning(const QString& idleText);
    void CancelJob(const QString& idleText);
    void EnableJobControls();
    void showError(const QString& text);
    void recordJobEnd(int exitCode, const QString& status = QString());
    void setFilePath(const QString& path);

    Controls m_controls;
    Services m_services;
    TargetParams& m_params;
    const ConfigModel* m_config = nullptr;
    const std::vector<SegmentInfo>* m_sections = nullptr;
    QString m_tempDir;
    int m_initTimeMs = 500;
    QString m_jobRefusal;

    QString m_strFilePath;
    int m_bWholeImage = 0;
    std::optional<PendingStart> m_starting;
};

// Where the window's station keeps its files, below its working directory.
inline constexpr char StationDirectory[] = "station/";

// The idle text of the action button for a mode position (0, 1, 2).
QString IdleTextOfMode(int mode);
