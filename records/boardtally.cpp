/*
 * Turns a stream of board results into a report's figures in one pass. add() updates the running
 * counts, the sum of seconds, the earliest start and the latest end, with times kept as the
 * database gave them; figures() derives the rest on request and changes nothing, so boards may
 * still be added afterwards. Only the percentiles need the single durations.
 */
#include "records/boardtally.h"

#include <algorithm>
#include <cmath>

namespace {

// The percentile between the two boards around its place, which nth_element
// puts where they belong in seconds (a copy: the tally stays as it was).
std::optional<double> percentileOf(std::vector<double> seconds, double percent)
{
    if (seconds.empty())
        return std::nullopt;
    // Four boards of 10, 20, 30 and 40 seconds at 95 percent: place is 3 * 0.95 = 2.85, low is 2,
    // and the result is 30 + 0.85 * 10 = 38.5.
    const double place = double(seconds.size() - 1) * percent / 100.0;
    const std::size_t low = std::size_t(std::floor(place));
    std::nth_element(seconds.begin(), seconds.begin() + std::ptrdiff_t(low), seconds.end());
    const double value = seconds[low];
    if (low + 1 >= seconds.size())
        return value;
    // nth_element leaves nothing smaller behind low, so the least of that tail is the next board
    // in order.
    const double next = *std::min_element(seconds.begin() + std::ptrdiff_t(low) + 1, seconds.end());
    return value + (place - double(low)) * (next - value);
}

} // namespace

bool EarlierTime(const QVariant& a, const QVariant& b)
{
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime)
        return a.toDateTime() < b.toDateTime();
    return a.toString() < b.toString();
}

QDateTime InstantOf(const QVariant& value)
{
    if (value.isNull())
        return QDateTime();
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toUTC();
    // ISO 8601 as SQLite holds it, or PostgreSQL's text in UTC
    // ("2026-12-15 09:30:00.25+00").
    QString text = value.toString();
    if (text.size() > 10 && text[10] == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    // The example ends up as "2026-12-15T09:30:00.25Z", which is read as UTC.
    if (text.endsWith(QLatin1String("+00")))
        text = text.chopped(3) + QLatin1Char('Z');
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}

void BoardTally::add(bool passed, double seconds, const QVariant& start, const QVariant& end)
{
    ++m_boards;
    m_passed += passed ? 1 : 0;
    m_totalSeconds += seconds;
    if (m_keepSeconds)
        m_seconds.push_back(seconds);
    if (m_first.isNull() || EarlierTime(start, m_first))
        m_first = start;
    if (m_last.isNull() || EarlierTime(m_last, end))
        m_last = end;
}

ReportFigures BoardTally::figures() const
{
    ReportFigures figures;
    figures.boards = m_boards;
    figures.passed = m_passed;
    figures.failed = m_boards - m_passed;
    // Without boards there is nothing to divide by; the remaining figures keep their defaults.
    if (m_boards == 0)
        return figures;
    figures.meanSeconds = m_totalSeconds / double(m_boards);
    if (m_keepSeconds) {
        figures.medianSeconds = percentileOf(m_seconds, 50);
        figures.p95Seconds = percentileOf(m_seconds, 95);
    }
    figures.firstStartedAt = InstantOf(m_first);
    figures.lastEndedAt = InstantOf(m_last);
    return figures;
}
