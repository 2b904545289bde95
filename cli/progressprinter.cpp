/*
 * Turns status and percentage changes into terminal output in one of two ways. Live, a setter only
 * stores its value and marks the row changed, and refresh(), endRow() or a message draws all rows
 * together; plain, the setter writes through writePlain(), which drops repeats. m_lineOpen and
 * m_blockLines record what stands on the screen, so new output must first clear it or close the
 * open line. Row numbers index m_rows unchecked. Phase times are read from the row's own clock, so
 * the two are reset together.
 */
#include "cli/progressprinter.h"

#include "platform/fileerror.h"
#include "platform/terminal.h"

#include <algorithm>

namespace {

// The widest a live line may be without wrapping on a usual terminal; a
// wrapped line would break the redrawing of a gang's block.
constexpr int LiveWidth = 118;
// How often a gang's plain line may show a change of the sub-progress alone.
constexpr std::int64_t GangSubProgressMs = 1000;

} // namespace

QString ClockText(std::int64_t ms)
{
    // Negative times show as 0:00 and part seconds are dropped: 3723999 ms counts as 3723 s, which
    // gives 1:02:03.
    const std::int64_t total = std::max<std::int64_t>(0, ms) / 1000;
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = total / 60 % 60;
    const std::int64_t seconds = total % 60;
    const QString tail = QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(tail);
    return QStringLiteral("%1:%2").arg(minutes).arg(tail);
}

ProgressPrinter::ProgressPrinter(std::FILE* out, bool live, const QStringList& labels)
    : m_out(out), m_live(live)
{
    const bool gang = labels.size() > 1;
    for (const QString& label : labels) {
        Row row;
        row.label = gang ? label : QString();
        row.clock.start();
        m_labelWidth = std::max(m_labelWidth, int(row.label.size()));
        m_rows.push_back(row);
    }
}

ProgressPrinter::~ProgressPrinter()
{
    finish();
}

void ProgressPrinter::startClock(int row)
{
    // endedMs at -1 makes the row run again, and shownMs at -1 lets its next plain line out
    // without the wait, since a time from the old clock means nothing on the new one. Status and
    // percentages stay until they are set.
    m_rows[std::size_t(row)].endedMs = -1;
    m_rows[std::size_t(row)].shownMs = -1;
    m_rows[std::size_t(row)].clock.restart();
    m_rows[std::size_t(row)].phase.restart(0);
}

void ProgressPrinter::setStatus(int row, const QString& text)
{
    Row& r = m_rows[std::size_t(row)];
    // The same status sent again keeps the phase and its estimate; only a different text starts a
    // new one.
    if (r.status != text)
        r.phase.restart(r.clock.elapsed());
    r.status = text;
    onChanged(row);
}

void ProgressPrinter::setSub(int row, int percent)
{
    Row& r = m_rows[std::size_t(row)];
    r.sub = percent;
    r.phase.progress(percent, r.clock.elapsed());
    onChanged(row);
}

void ProgressPrinter::setMain(int row, int percent)
{
    m_rows[std::size_t(row)].main = percent;
    onChanged(row);
}

void ProgressPrinter::endRow(int row)
{
    Row& r = m_rows[std::size_t(row)];
    // A second call keeps the first end time, so the elapsed time shown stays frozen.
    if (r.endedMs < 0)
        r.endedMs = r.clock.elapsed();
    r.changed = true;
    if (m_live)
        drawLive();
    else
        writePlain(row, true);
}

void ProgressPrinter::message(int row, const QString& text)
{
    writeLines(m_rows.size() > 1 ? m_rows[std::size_t(row)].label + QStringLiteral(": ") : QString(), text);
}

void ProgressPrinter::message(const QString& text)
{
    writeLines(QString(), text);
}

void ProgressPrinter::refresh()
{
    if (!m_live)
        return;
    // The first row's clock stands for all: when its second turns, everything is redrawn even
    // without a change, so that the elapsed times advance.
    const std::int64_t second = m_rows.empty() ? 0 : m_rows.front().clock.elapsed() / 1000;
    const bool anyChanged = std::any_of(m_rows.begin(), m_rows.end(), [](const Row& r) { return r.changed; });
    if (anyChanged || second != m_lastSecond)
        drawLive();
}

void ProgressPrinter::finish()
{
    if (!m_live)
        return;
    // Draws only if something is on the screen already, so a second call, as from the destructor,
    // adds nothing.
    if (m_lineOpen || m_blockLines > 0)
        drawLive();
    if (m_lineOpen) {
        std::fputc('\n', m_out);
        m_lineOpen = false;
    }
    // Forgetting the block is enough to leave it standing: its lines already end in a line feed,
    // and clearLive() no longer counts back over them.
    m_blockLines = 0;
    std::fflush(m_out);
}

QString ProgressPrinter::progressText(const Row& row) const
{
    return QStringLiteral("%1  sub %2%  main %3%")
        .arg(row.status.leftJustified(36))
        .arg(row.sub, 3)
        .arg(row.main, 3);
}

QString ProgressPrinter::liveText(const Row& row) const
{
    const bool ended = row.endedMs >= 0;
    const std::int64_t elapsed = ended ? row.endedMs : row.clock.elapsed();
    QString line = progressText(row) + QStringLiteral("  %1").arg(ClockText(elapsed));
    if (!ended) {
        // Adding 999 rounds up to whole seconds, so 1 ms left shows as 0:01 and not 0:00.
        if (const std::optional<std::int64_t> left = row.phase.leftMs(elapsed))
            line += QStringLiteral("  phase %1 left").arg(ClockText(*left + 999));
    }
    if (!row.label.isEmpty())
        line = row.label.leftJustified(m_labelWidth) + QStringLiteral("  ") + line;
    return fitted(line);
}

void ProgressPrinter::onChanged(int row)
{
    Row& r = m_rows[std::size_t(row)];
    if (m_live) {
        r.changed = true;
        return;
    }
    writePlain(row);
}

// One line per change of what a row shows, as logs read best.
void ProgressPrinter::writePlain(int row, bool force)
{
    Row& r = m_rows[std::size_t(row)];
    const QString text = progressText(r);
    // Even a forced line is dropped when it repeats the last one; force only lifts the wait below.
    if (text == r.lastShown)
        return;
    const std::int64_t now = r.clock.elapsed();
    // A change held back leaves lastShown alone, so a later call still sees the difference. After
    // a line at 5000 ms, a new sub-progress at 5400 is skipped and one at 6000 is written.
    const bool subAlone = r.status == r.statusShown && r.main == r.mainShown;
    if (m_rows.size() > 1 && subAlone && !force && r.shownMs >= 0 && now - r.shownMs < GangSubProgressMs)
        return;
    r.lastShown = text;
    r.statusShown = r.status;
    r.mainShown = r.main;
    r.shownMs = now;
    const QString prefix =
        r.label.isEmpty() ? QString() : r.label.leftJustified(m_labelWidth) + QStringLiteral(": ");
    std::fprintf(m_out, "%s\n", TerminalBytes(prefix + text).constData());
    std::fflush(m_out);
}

void ProgressPrinter::drawLive()
{
    clearLive();
    if (m_rows.size() == 1) {
        // Carriage return and erase-to-end-of-line redraw the one line.
        std::fprintf(m_out, "%s", TerminalBytes(liveText(m_rows.front())).constData());
        m_lineOpen = true;
    } else {
        for (const Row& row : m_rows)
            std::fprintf(m_out, "%s\n", TerminalBytes(liveText(row)).constData());
        // Each row ended in a line feed, so the cursor is this many lines below the block's top,
        // the distance clearLive() goes back up.
        m_blockLines = int(m_rows.size());
    }
    for (Row& row : m_rows)
        row.changed = false;
    m_lastSecond = m_rows.empty() ? 0 : m_rows.front().clock.elapsed() / 1000;
    std::fflush(m_out);
}

// Takes the live line or block off the screen, the cursor where it began.
void ProgressPrinter::clearLive()
{
    if (m_lineOpen) {
        std::fputs("\r\033[K", m_out);
        m_lineOpen = false;
    }
    if (m_blockLines > 0) {
        std::fprintf(m_out, "\033[%dA\r\033[J", m_blockLines);
        m_blockLines = 0;
    }
}

void ProgressPrinter::writeLines(const QString& prefix, const QString& text)
{
    // Taken before clearLive() resets both, so that a block is redrawn under the message only if
    // there was one.
    const bool wasDrawn = m_lineOpen || m_blockLines > 0;
    if (m_live && m_rows.size() == 1 && m_lineOpen) {
        // A single live line stays above the message, as it always did.
        std::fputc('\n', m_out);
        m_lineOpen = false;
    } else if (m_live) {
        clearLive();
    }
    // The text is split before TerminalBytes(), which would escape its line ends; each line gets
    // the prefix.
    for (const QString& line : text.split(QLatin1Char('\n')))
        std::fprintf(m_out, "%s\n", TerminalBytes(prefix + line).constData());
    if (m_live && m_rows.size() > 1 && wasDrawn)
        drawLive();
    std::fflush(m_out);
}

QString ProgressPrinter::fitted(const QString& line) const
{
    return line.size() <= LiveWidth ? line : line.left(LiveWidth);
}

QByteArray TerminalBytes(const QString& line)
{
    return Terminal::Encoded(FileError::escapedControls(line));
}
