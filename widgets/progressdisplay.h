#pragma once

#include "job/timeoutrules.h"
#include "widgets/windowtimers.h"

#include <QObject>
#include <QString>

#include <cstdint>

class BoxService;
class QLabel;
class QProgressBar;
class QWidget;

// The window's view of a running job: the status line, the sub- and
// main-progress bars with their percentage labels, the estimate that moves
// the sub-progress bar while the worker sends a burst without feedback, and
// the watchdog that explains a stall with the time-out message of its
// stage. It is fed by the job session's signals and by the two window
// timers; it never stops a job (the operator decides).
class ProgressDisplay : public QObject
{
    Q_OBJECT

public:
    struct Controls
    {
        QLabel* statusLine;    // 1014
        QProgressBar* subBar;  // 1000
        QLabel* subPercent;    // 1015
        QProgressBar* mainBar; // 1006
        QLabel* mainPercent;   // 1016
        QWidget* boxOwner;     // the window that owns the time-out box
    };

    ProgressDisplay(const Controls& controls, WindowTimers& timers, BoxService& boxes,
                    QObject* parent = nullptr);

    // The section of the job about to start: the watchdog's count grows
    // with it.
    void setSectionSize(std::uint32_t sectionSize) { m_watchdog.setSectionSize(sectionSize); }

    // The worker's reports.
    void OnStatus(const QString& text, char stage);
    void OnSubProgress(int percent);
    void OnMainProgress(int percent);
    void OnTimerOn(std::uint32_t burstBytes);
    void OnTimerOff();

    // What job control shows at a start and a cancel.
    void showStatusText(const QString& text);
    void resetBars();
    void stopWatchdog();
    void stopEstimate();
    // A station's port runs a watchdog of its own, which ends a stalled
    // board's job; while it shows here, this one stays off.
    void setWatchdogEnabled(bool enabled);

    // The stage letter of the last status report; 0 before the first.
    char stage() const { return static_cast<char>(m_watchdog.stage()); }

    // The status line's text with "&" marking the underlined access key,
    // as the line shows it (rich text).
    static QString MnemonicToRichText(const QString& text);

private:
    void OnTimer(WindowTimers::Id id);
    void afterReport(int kind, std::intptr_t value);
    void setSubBar(int percent);

    Controls m_controls;
    WindowTimers& m_timers;
    BoxService& m_boxes;
    StageWatchdog m_watchdog;
    BurstEstimate m_estimate;
    bool m_watchdogEnabled = true;
};
