#include "widgets/progressdisplay.h"

#include "base/boxservice.h"

#include <QLabel>
#include <QProgressBar>

namespace {

// The last values that a report applied, kept for the life of the process:
// a report that repeats the last value changes nothing, also across jobs.
int s_nLastSub = 0;
int s_nLastMain = 0;

QString percentText(int percent)
{
    return QString::asprintf("%d%%", percent);
}

} // namespace

ProgressDisplay::ProgressDisplay(const Controls& controls, WindowTimers& timers, BoxService& boxes,
                                 QObject* parent)
    : QObject(parent), m_controls(controls), m_timers(timers), m_boxes(boxes)
{
    // The line shows MnemonicToRichText's markup, and only that: every
    // character of a status (a port's text among them) stands as itself.
    m_controls.statusLine->setTextFormat(Qt::RichText);
    connect(&m_timers, &WindowTimers::timeout, this, &ProgressDisplay::OnTimer);
}

void ProgressDisplay::OnStatus(const QString& text, char stage)
{
    showStatusText(text);
    afterReport(0, static_cast<unsigned char>(stage));
}

void ProgressDisplay::OnSubProgress(int percent)
{
    if (percent != s_nLastSub) {
        setSubBar(percent);
        m_controls.subPercent->setText(percentText(percent));
        s_nLastSub = percent;
    }
    afterReport(1, percent);
}

void ProgressDisplay::OnMainProgress(int percent)
{
    if (percent != s_nLastMain) {
        m_controls.mainBar->setValue(qBound(0, percent, 100));
        m_controls.mainPercent->setText(percentText(percent));
        s_nLastMain = percent;
    }
    afterReport(2, percent);
}

// Every report stops the watchdog and, in a watched stage, starts its full
// count afresh.
void ProgressDisplay::afterReport(int kind, std::intptr_t value)
{
    m_timers.stop(WindowTimers::IDT_WATCHDOG);
    m_watchdog.onProgressReport(kind, value);
    if (m_watchdog.isRunning() && m_watchdogEnabled)
        m_timers.start(WindowTimers::IDT_WATCHDOG, 1000);
}

void ProgressDisplay::OnTimerOn(std::uint32_t burstBytes)
{
    m_estimate.start(burstBytes);
    m_timers.start(WindowTimers::IDT_ESTIMATE, BurstEstimate::TickMs);
}

void ProgressDisplay::OnTimerOff()
{
    stopEstimate();
}

void ProgressDisplay::OnTimer(WindowTimers::Id id)
{
    switch (id) {
    case WindowTimers::IDT_ESTIMATE: {
        const int percent = m_estimate.tick();
        setSubBar(percent);
        m_controls.subPercent->setText(percentText(percent));
        if (!m_estimate.isRunning())
            m_timers.stop(WindowTimers::IDT_ESTIMATE);
        break;
    }
    case WindowTimers::IDT_WATCHDOG:
        // The timer keeps running while the box is open: without further
        // reports the count goes on from 255 and the box comes again.
        if (m_watchdog.tick())
            m_boxes.showBox(m_controls.boxOwner, QStringLiteral("Time Out"),
                            TimeoutMessage(m_watchdog.stage()), BoxService::Icon::Warning);
        break;
    }
}

void ProgressDisplay::showStatusText(const QString& text)
{
    m_controls.statusLine->setText(MnemonicToRichText(text));
}

void ProgressDisplay::resetBars()
{
    m_controls.subBar->setValue(0);
    m_controls.mainBar->setValue(0);
    m_controls.subPercent->setText(percentText(0));
    m_controls.mainPercent->setText(percentText(0));
}

void ProgressDisplay::stopWatchdog()
{
    m_watchdog.stop();
    m_timers.stop(WindowTimers::IDT_WATCHDOG);
}

void ProgressDisplay::setWatchdogEnabled(bool enabled)
{
    m_watchdogEnabled = enabled;
    if (!enabled)
        stopWatchdog();
}

void ProgressDisplay::stopEstimate()
{
    m_estimate.stop();
    m_timers.stop(WindowTimers::IDT_ESTIMATE);
}

void ProgressDisplay::setSubBar(int percent)
{
    // A bar ignores values outside its range; an estimate beyond the end
    // fills it.
    m_controls.subBar->setValue(qBound(0, percent, 100));
}

QString ProgressDisplay::MnemonicToRichText(const QString& text)
{
    QString html;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('&') && i + 1 < text.size()) {
            const QString next = QString(text[++i]).toHtmlEscaped();
            html += text[i] == QLatin1Char('&') ? next : QStringLiteral("<u>%1</u>").arg(next);
            continue;
        }
        html += QString(c).toHtmlEscaped();
    }
    return html;
}
