/*
 * Turns a finished Report into the terminal's table, CSV or JSON, and holds the text helpers that
 * the HTML page shares. The writers only read the Report and keep no results between calls. For
 * CSV and JSON a figure is rounded to fixed places, or left missing, and then becomes a field or a
 * value; the table prints the unrounded figure with one decimal. Columns are matched by position,
 * so the key columns, each group's key and the lists of figures have to keep the same order.
 */
#include "records/reportformat.h"

#include "platform/fileerror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <cmath>

namespace {

// The failures a table lists; JSON holds them all.
constexpr std::size_t TableFailures = 20;
// An image's digest in a table: enough to tell images apart.
constexpr int ShortDigest = 12;

// Rounds to the nearest 1/scale, halves away from zero; a missing value stays missing and does not
// become 0. With a scale of 1e3, 14.2345678 becomes 14234.5678, then 14235, and so 14.235.
std::optional<double> rounded(const std::optional<double>& value, double scale)
{
    if (!value)
        return std::nullopt;
    return std::round(*value * scale) / scale;
}

QJsonValue jsonNumber(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Only a null QString becomes JSON null; an empty one stays an empty string. groupsArray() relies
// on this for keys that are null in the database.
QJsonValue jsonText(const QString& text)
{
    return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(ReportText::shown(text));
}

// The test has to come before utcTime(), which would turn an invalid time into a bare Z.
QJsonValue jsonTime(const QDateTime& time)
{
    return time.isValid() ? QJsonValue(ReportText::utcTime(time)) : QJsonValue(QJsonValue::Null);
}

// The names are those of ReportFigureColumns(): rename a figure in both.
QJsonObject figuresObject(const ReportFigures& figures)
{
    using namespace ReportText;
    return {
        {QStringLiteral("boards"), figures.boards},
        {QStringLiteral("passed"), figures.passed},
        {QStringLiteral("failed"), figures.failed},
        {QStringLiteral("first_pass_yield"), jsonNumber(roundedYield(figures.firstPassYield()))},
        {QStringLiteral("mean_seconds"), jsonNumber(roundedMeasure(figures.meanSeconds))},
        {QStringLiteral("median_seconds"), jsonNumber(roundedMeasure(figures.medianSeconds))},
        {QStringLiteral("p95_seconds"), jsonNumber(roundedMeasure(figures.p95Seconds))},
        {QStringLiteral("boards_per_hour"), jsonNumber(roundedMeasure(figures.boardsPerHour()))},
        {QStringLiteral("first_started_at"), jsonTime(figures.firstStartedAt)},
        {QStringLiteral("last_ended_at"), jsonTime(figures.lastEndedAt)},
    };
}

QJsonArray groupsArray(const QStringList& columns, const std::vector<ReportGroup>& groups)
{
    QJsonArray array;
    for (const ReportGroup& group : groups) {
        QJsonObject object = figuresObject(group.figures);
        // The keys are inserted beside the figures, so a column must not bear a figure's name, or
        // it would replace it. value(i) gives a null QString where a key is shorter than the
        // columns, and that is written as null.
        for (qsizetype i = 0; i < columns.size(); ++i)
            object.insert(columns[i], jsonText(group.key.value(i)));
        array.append(object);
    }
    return array;
}

// The order matters: control characters are escaped, then the first character is checked, then the
// field is quoted. The text =A1,B becomes '=A1,B and then "'=A1,B".
QString csvField(const QString& text)
{
    QString shown = ReportText::shown(text);
    // A spreadsheet would read a text from outside that begins so as a
    // formula (a station named "=HYPERLINK(...)"): it stays text.
    static const QString formulaStarts = QStringLiteral("=+-@");
    if (!shown.isEmpty() && formulaStarts.contains(shown.front()))
        shown.prepend(QLatin1Char('\''));
    // A line break needs no quoting here, since shown() has already written it as \xNN.
    if (!shown.contains(QLatin1Char(',')) && !shown.contains(QLatin1Char('"')))
        return shown;
    return QLatin1Char('"') + QString(shown).replace(QLatin1String("\""), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

// The fields stand in the order of ReportFigureColumns(), which writes the header: change both
// together. Numbers and times hold no comma or quote, so they skip csvField().
QStringList csvFigures(const ReportFigures& figures)
{
    using namespace ReportText;
    // A missing figure gives an empty field. The decimals match the places left by the rounding, 6
    // for the yield and 3 for the rest: 2 boards passed of 3 give 0.666667.
    const auto value = [](const std::optional<double>& number, int decimals) {
        return number ? QString::number(*number, 'f', decimals) : QString();
    };
    return {QString::number(figures.boards),
            QString::number(figures.passed),
            QString::number(figures.failed),
            value(roundedYield(figures.firstPassYield()), 6),
            value(roundedMeasure(figures.meanSeconds), 3),
            value(roundedMeasure(figures.medianSeconds), 3),
            value(roundedMeasure(figures.p95Seconds), 3),
            value(roundedMeasure(figures.boardsPerHour()), 3),
            figures.firstStartedAt.isValid() ? utcTime(figures.firstStartedAt) : QString(),
            figures.lastEndedAt.isValid() ? utcTime(figures.lastEndedAt) : QString()};
}

// A table of text cells: numbers right-aligned, texts left-aligned, two
// blanks between the columns.
class TextTable
{
public:
    // The flags set the number of columns: a row longer than them would index past the end in
    // text(). The headings are kept as the first row, so they count for the widths and are aligned
    // like the cells below them.
    TextTable(const QStringList& headings, const QList<bool>& numeric) : m_numeric(numeric)
    {
        m_rows.push_back(headings);
    }
    void add(const QStringList& row) { m_rows.push_back(row); }

    QString text() const
    {
        // The widths need all the rows before the first line can be written, hence two passes.
        // They count UTF-16 units, not a terminal's columns.
        QList<qsizetype> widths(m_numeric.size(), 0);
        for (const QStringList& row : m_rows) {
            for (qsizetype i = 0; i < row.size(); ++i)
                widths[i] = std::max(widths[i], row[i].size());
        }
        QString text;
        for (const QStringList& row : m_rows) {
            QStringList cells;
            for (qsizetype i = 0; i < row.size(); ++i) {
                // A text in the last column is not padded, so that lines do not end in blanks; a
                // number there still needs its padding on the left.
                const bool last = i + 1 == row.size();
                cells << (m_numeric[i] ? row[i].rightJustified(widths[i])
                                       : (last ? row[i] : row[i].leftJustified(widths[i])));
            }
            text += cells.join(QStringLiteral("  ")) + QLatin1Char('\n');
        }
        return text;
    }

private:
    QList<bool> m_numeric;
    std::vector<QStringList> m_rows;
};

QString groupsTable(const Report& report)
{
    using namespace ReportText;
    QStringList headings;
    QList<bool> numeric;
    for (const QString& column : report.keyColumns) {
        headings << heading(column);
        numeric << false;
    }
    headings << QStringList{QStringLiteral("Boards"),  QStringLiteral("Passed"), QStringLiteral("Failed"),
                            QStringLiteral("Yield"),   QStringLiteral("Median"), QStringLiteral("P95"),
                            QStringLiteral("Boards/h")};
    // One flag for each figure heading above; a further column needs this 7 raised as well, since
    // TextTable indexes by the flags.
    numeric << QList<bool>(7, true);
    TextTable table(headings, numeric);
    for (const ReportGroup& group : report.groups) {
        QStringList row;
        for (qsizetype i = 0; i < report.keyColumns.size(); ++i)
            row << keyShown(report.keyColumns[i], group.key.value(i));
        const ReportFigures& f = group.figures;
        row << QString::number(f.boards) << QString::number(f.passed) << QString::number(f.failed)
            << percent(f.firstPassYield()) << seconds(f.medianSeconds) << seconds(f.p95Seconds)
            << number(f.boardsPerHour(), 1);
        table.add(row);
    }
    return table.text();
}

QString failuresTable(const Report& report)
{
    using namespace ReportText;
    TextTable table({QStringLiteral("Boards"), QStringLiteral("Stage"), QStringLiteral("Outcome"),
                     QStringLiteral("Status")},
                    {true, false, false, false});
    // The failures come most first, so the cut keeps the most frequent. Of 23 kinds, 20 are listed
    // and the closing line speaks of 3 more.
    const std::size_t shown = std::min(report.failures.size(), TableFailures);
    for (std::size_t i = 0; i < shown; ++i) {
        const ReportFailure& failure = report.failures[i];
        // The status needs the qualified name, because the local count hides the function shown().
        table.add({QString::number(failure.boards), shownOrNone(failure.stage), failure.outcome,
                   ReportText::shown(failure.status)});
    }
    QString text = table.text();
    if (report.failures.size() > shown)
        text += QStringLiteral("... and %1 more kinds of failure (--format json lists them all)\n")
                    .arg(report.failures.size() - shown);
    return text;
}

} // namespace

namespace ReportText {

QString shown(const QString& text)
{
    return FileError::escapedControls(text);
}

// Tests for null, not for empty: an empty text prints as nothing.
QString shownOrNone(const QString& text)
{
    return text.isNull() ? QStringLiteral("(none)") : shown(text);
}

// Rounds for reading only: 4999 of 5000 boards passed prints as 100.0 % although one failed. CSV
// and JSON give 0.9998.
QString percent(const std::optional<double>& fraction)
{
    return fraction ? QString::number(*fraction * 100.0, 'f', 1) + QStringLiteral(" %") : QStringLiteral("-");
}

QString seconds(const std::optional<double>& value)
{
    return value ? QString::number(*value, 'f', 1) + QStringLiteral(" s") : QStringLiteral("-");
}

QString number(const std::optional<double>& value, int decimals)
{
    return value ? QString::number(*value, 'f', decimals) : QStringLiteral("-");
}

// Prints the reading's own date and time without conversion, unlike utcTime(). Without boards
// there is no reading, which gives a dash.
QString clockTime(const QDateTime& wallClock)
{
    return wallClock.isValid() ? wallClock.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                               : QStringLiteral("-");
}

// Converts first, so that the Z holds for a value in any time zone. An invalid time comes out as Z
// alone, which jsonTime() and csvFigures() test for beforehand.
QString utcTime(const QDateTime& utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// These places go with the 6 decimals that csvFigures() and the page's data values print, as the 3
// places below go with their 3; change them together.
std::optional<double> roundedYield(const std::optional<double>& value)
{
    return rounded(value, 1e6);
}

std::optional<double> roundedMeasure(const std::optional<double>& value)
{
    return rounded(value, 1e3);
}

// A column that is not in the map is headed by its own name, so a new one still prints.
QString heading(const QString& column)
{
    static const QMap<QString, QString> headings{
        {QStringLiteral("station"), QStringLiteral("Station")},
        {QStringLiteral("port_name"), QStringLiteral("Port")},
        {QStringLiteral("shift_day"), QStringLiteral("Day")},
        {QStringLiteral("shift"), QStringLiteral("Shift")},
        {QStringLiteral("image_sha256"), QStringLiteral("Image (SHA-256)")},
        {QStringLiteral("file_name"), QStringLiteral("File")},
        {QStringLiteral("day"), QStringLiteral("Day")},
    };
    return headings.value(column, column);
}

// The cut comes before the escaping, so that it cannot fall inside a \xNN. Without the null test a
// missing digest would print as an empty cell, not as (none).
QString keyShown(const QString& column, const QString& value)
{
    if (column == QLatin1String("image_sha256") && !value.isNull())
        return shown(value.left(ShortDigest));
    return shownOrNone(value);
}

QString rangeText(const ReportRange& range)
{
    if (!range.since && !range.until)
        return QStringLiteral("all records");
    QStringList parts;
    if (range.since)
        parts << QStringLiteral("from %1").arg(ReportBoundText(*range.since));
    if (range.until)
        parts << QStringLiteral("until %1").arg(ReportBoundText(*range.until));
    // One bound on the stations' clocks is enough for the note, which is put once after both
    // bounds.
    const bool wallClock = (range.since && range.since->wallClock) || (range.until && range.until->wallClock);
    return parts.join(QLatin1Char(' ')) + (wallClock ? QStringLiteral(" (the stations' clocks)") : QString());
}

} // namespace ReportText

// Upper case is accepted, so JSON and json are alike; blanks around the name are not trimmed and
// give nullopt. A name added here belongs in ReportFormatChoices() too.
std::optional<ReportFormat> ParseReportFormat(const QString& text)
{
    const QString name = text.toLower();
    if (name == QLatin1String("table"))
        return ReportFormat::Table;
    if (name == QLatin1String("csv"))
        return ReportFormat::Csv;
    if (name == QLatin1String("json"))
        return ReportFormat::Json;
    if (name == QLatin1String("html"))
        return ReportFormat::Html;
    return std::nullopt;
}

QString ReportFormatChoices()
{
    return QStringLiteral("table, csv, json or html");
}

QStringList ReportFigureColumns()
{
    return {QStringLiteral("boards"),           QStringLiteral("passed"),
            QStringLiteral("failed"),           QStringLiteral("first_pass_yield"),
            QStringLiteral("mean_seconds"),     QStringLiteral("median_seconds"),
            QStringLiteral("p95_seconds"),      QStringLiteral("boards_per_hour"),
            QStringLiteral("first_started_at"), QStringLiteral("last_ended_at")};
}

QString ReportTable(const Report& report)
{
    using namespace ReportText;
    const ReportFigures& total = report.total;
    // A single arg() call fills both markers in one pass; in chained calls a %2 inside the source
    // would be taken for a marker.
    QString text = QStringLiteral("Quorvell report of %1: %2\n")
                       .arg(shown(report.source), rangeText(report.request.range));
    if (!report.shifts.empty())
        text += QStringLiteral("Shifts: %1\n").arg(shown(ShiftsText(report.shifts)));
    text += QStringLiteral("\nBoards %1 · passed %2 · failed %3 · first-pass yield %4\n")
                .arg(total.boards)
                .arg(total.passed)
                .arg(total.failed)
                .arg(percent(total.firstPassYield()));
    text += QStringLiteral("Time per board: median %1, 95th percentile %2, mean %3\n")
                .arg(seconds(total.medianSeconds), seconds(total.p95Seconds), seconds(total.meanSeconds));
    text += QStringLiteral("Boards per hour: %1; boards begun from %2 to %3 (the stations' clocks)\n")
                .arg(number(total.boardsPerHour(), 1), clockTime(total.firstStartedOnClock),
                     clockTime(total.lastStartedOnClock));
    if (report.recordsWaiting > 0)
        text +=
            QStringLiteral("Not yet counted: %1 records of this station wait in its outbox for the server.\n")
                .arg(report.recordsWaiting);
    // The tables are joined with + and not passed through arg(), as their cells may hold percent
    // signs.
    if (report.request.by != ReportGrouping::None)
        text += QStringLiteral("\nBy %1:\n").arg(ReportGroupingName(report.request.by)) + groupsTable(report);
    text += report.failures.empty()
                ? QStringLiteral("\nNo board failed.\n")
                : QStringLiteral("\nFailures by stage and status:\n") + failuresTable(report);
    return text;
}

QByteArray ReportCsv(const Report& report)
{
    QStringList header;
    for (const QString& column : report.keyColumns)
        header << column;
    header << ReportFigureColumns();
    QByteArray csv = header.join(QLatin1Char(',')).toUtf8() + "\r\n";
    // A report without a grouping is treated as one group with an empty key, so that the loop
    // below serves both cases. It has a name because rows refers to it, or to report.groups,
    // without a copy. A grouping that found no groups gives the header alone.
    const std::vector<ReportGroup> whole{{{}, report.total}};
    const std::vector<ReportGroup>& rows = report.request.by == ReportGrouping::None ? whole : report.groups;
    for (const ReportGroup& group : rows) {
        QStringList fields;
        for (qsizetype i = 0; i < report.keyColumns.size(); ++i)
            fields << csvField(group.key.value(i));
        fields << csvFigures(group.figures);
        csv += fields.join(QLatin1Char(',')).toUtf8() + "\r\n";
    }
    return csv;
}

// Top-level fields are written even without a value, as null or an empty array, so that readers
// can count on the names. QJsonObject keeps its keys sorted, so the order of the inserts does not
// show in the output.
QByteArray ReportJson(const Report& report)
{
    using namespace ReportText;
    QJsonObject object;
    object.insert(QStringLiteral("source"), shown(report.source));
    object.insert(QStringLiteral("made_at"), utcTime(report.madeAt));
    const ReportRange& range = report.request.range;
    object.insert(QStringLiteral("since"),
                  range.since ? QJsonValue(ReportBoundText(*range.since)) : QJsonValue());
    object.insert(QStringLiteral("until"),
                  range.until ? QJsonValue(ReportBoundText(*range.until)) : QJsonValue());
    object.insert(QStringLiteral("by"), report.request.by == ReportGrouping::None
                                            ? QJsonValue()
                                            : QJsonValue(ReportGroupingName(report.request.by)));
    QJsonArray shifts;
    for (const Shift& shift : report.shifts)
        shifts.append(
            QJsonObject{{QStringLiteral("name"), shown(shift.name)},
                        {QStringLiteral("starts_at"), shift.startsAt.toString(QStringLiteral("HH:mm:ss"))}});
    object.insert(QStringLiteral("shifts"), shifts);
    object.insert(QStringLiteral("total"), figuresObject(report.total));
    object.insert(QStringLiteral("groups"), groupsArray(report.keyColumns, report.groups));
    QJsonArray failures;
    for (const ReportFailure& failure : report.failures)
        failures.append(QJsonObject{{QStringLiteral("stage"), jsonText(failure.stage)},
                                    {QStringLiteral("outcome"), failure.outcome},
                                    {QStringLiteral("status"), shown(failure.status)},
                                    {QStringLiteral("boards"), failure.boards}});
    object.insert(QStringLiteral("failures"), failures);
    QJsonArray periods;
    // The true marks the start as a wall-clock reading. roundedMeasure() gets a plain number here,
    // which makes a filled optional, so its result can be dereferenced.
    for (const ReportPeriod& period : report.periods)
        periods.append(
            QJsonObject{{QStringLiteral("start"), ReportBoundText({period.start, true})},
                        {QStringLiteral("boards"), period.boards},
                        {QStringLiteral("passed"), period.passed},
                        {QStringLiteral("failed"), period.failed},
                        {QStringLiteral("boards_per_hour"), *roundedMeasure(period.boardsPerHour)}});
    // The length goes with the rows, since the rate is counted differently for an hour and for a
    // day.
    object.insert(QStringLiteral("periods"),
                  QJsonObject{{QStringLiteral("length"), report.periodLength == PeriodLength::Hour
                                                             ? QStringLiteral("hour")
                                                             : QStringLiteral("day")},
                              {QStringLiteral("rows"), periods}});
    // The names are fixed because the ports do not depend on the grouping; their order must be
    // that of the ports' keys, station and then port.
    object.insert(QStringLiteral("ports"),
                  groupsArray({QStringLiteral("station"), QStringLiteral("port_name")}, report.ports));
    object.insert(QStringLiteral("records_waiting"), report.recordsWaiting);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
