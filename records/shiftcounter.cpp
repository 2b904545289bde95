/*
 * Counts a station's passed and failed boards of the current shift, with the query on a second
 * thread. refresh() sends the shift's span to the reader as a queued call; the reader's counted()
 * comes back to onCounted(), which arms a timer for the next shift and passes the result on.
 * m_counting and m_countAgain keep one request in flight at a time.
 */
#include "records/shiftcounter.h"

#include "records/linedatabase.h"
#include "records/reportrange.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

// How long the counter's end waits for its thread: a server call in hand
// ends within libpq's connect time-out.
constexpr int ThreadEndMs = 15000;
// A new shift is counted just after it begins.
constexpr qint64 ShiftChangeDelayMs = 1000;

} // namespace

ShiftCounter::ShiftCounter(const RecordTarget& target, const QString& station,
                           const std::vector<Shift>& shifts, QObject* parent)
    : QObject(parent), m_shifts(shifts)
{
    // A queued signal between the two threads carries a ShiftCount, which Qt can copy only once
    // the type is registered.
    qRegisterMetaType<ShiftCount>();
    m_thread.setObjectName(QStringLiteral("shift counts"));
    m_reader = new ShiftCountReader(target, station);
    m_reader->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_reader, &QObject::deleteLater);
    connect(m_reader, &ShiftCountReader::counted, this, &ShiftCounter::onCounted);
    m_nextShift.setSingleShot(true);
    connect(&m_nextShift, &QTimer::timeout, this, &ShiftCounter::refresh);
    m_thread.start();
}

ShiftCounter::~ShiftCounter()
{
    m_thread.quit();
    m_thread.wait(ThreadEndMs);
}

void ShiftCounter::refresh()
{
    // Three calls during one count lead to a single further count, started by onCounted().
    if (m_counting) {
        m_countAgain = true;
        return;
    }
    m_counting = true;
    const ShiftSpan span = ShiftAt(m_shifts, WallClockNow());
    QMetaObject::invokeMethod(
        m_reader, [reader = m_reader, span] { reader->count(span); }, Qt::QueuedConnection);
}

void ShiftCounter::onCounted(const ShiftCount& count)
{
    m_counting = false;
    const qint64 untilNext = WallClockNow().msecsTo(count.span.end);
    // With 30 minutes left the timer runs 1,801,000 ms. If the shift ended over a second ago, the
    // lower limit gives 0; the upper one, a day, fits an int.
    m_nextShift.start(int(std::clamp<qint64>(untilNext + ShiftChangeDelayMs, 0, 24 * 3600 * 1000)));
    Q_EMIT counted(count);
    if (std::exchange(m_countAgain, false))
        refresh();
}

bool ShiftCountReader::open(ShiftCount* count)
{
    if (m_connection.isOpen())
        return true;
    const LineDatabaseFailure failure = OpenLineDatabase(m_target, &m_connection, &count->error);
    if (failure == LineDatabaseFailure::NoDatabase && m_target.backend == RecordBackend::Sqlite)
        count->error.clear(); // no board recorded yet: none in this shift
    if (failure != LineDatabaseFailure::None)
        m_connection.close();
    return failure == LineDatabaseFailure::None;
}

bool ShiftCountReader::countInto(const ShiftSpan& span, ShiftCount* count)
{
    ReportRange range;
    range.since = ReportBound{span.start, true};
    range.until = ReportBound{span.end, true};
    const SqlCondition condition = RangeCondition(range);
    QSqlQuery query(m_connection.db());
    query.setForwardOnly(true);
    // SUM over no rows is NULL, hence COALESCE. The station's placeholder stands before the
    // range's, so its value is bound first.
    query.prepare(
        QStringLiteral("SELECT COALESCE(SUM(passed), 0), COALESCE(SUM(failed), 0) FROM unit_results "
                       "WHERE board = 1 AND station = ? AND %1")
            .arg(condition.sql));
    query.addBindValue(m_station);
    for (const QVariant& value : condition.values)
        query.addBindValue(value);
    if (!query.exec() || !query.next()) {
        count->error =
            QStringLiteral("The shift's boards cannot be counted: %1").arg(query.lastError().text());
        return false;
    }
    count->passed = query.value(0).toLongLong();
    count->failed = query.value(1).toLongLong();
    return true;
}

// Emits counted() once on either path, failures included: onCounted() clears m_counting, and
// without that later refreshes would only set m_countAgain. The span is filled in first because
// the next shift's timer is set from its end.
void ShiftCountReader::count(const ShiftSpan& span)
{
    ShiftCount count;
    count.span = span;
    if (!open(&count)) {
        Q_EMIT counted(count);
        return;
    }
    if (!countInto(span, &count))
        m_connection.close(); // opened again at the next count
    Q_EMIT counted(count);
}
