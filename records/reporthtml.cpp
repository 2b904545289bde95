/*
 * Writes the report as one HTML page with its stylesheet and SVG charts inline. ReportHtml() joins
 * the head, the summary tiles, the charts and the tables; the functions above it return pieces of
 * markup and keep no state. Outside text has to go through html() before it reaches tile(),
 * svgText() or an arg(), which insert it as it is. Figures appear twice: in data-value attributes,
 * rounded as in the CSV, and in the visible text as a person reads them. The throughput chart
 * needs the report's periods in ascending order of time.
 */
#include "records/reporthtml.h"

#include "records/reportformat.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <span>

namespace {

using namespace ReportText;

// The charts' drawing area, in the SVG's own units (it scales to the page).
constexpr int ChartWidth = 960;
// The plot is what the margins leave: 280 - 16 - 40 = 224 units high and 960 - 56 - 8 = 896 wide.
constexpr int ChartHeight = 280;
constexpr int AxisLeft = 56;
// Room for the tick marks, 5 units long, and for the labels, whose baseline lies 18 units below
// the axis.
constexpr int AxisBottom = 40;
constexpr int ChartTop = 16;
constexpr int PortRowHeight = 24;
constexpr int PortLabelWidth = 260;
// The bars of the ports get what the names and values leave: 960 - 260 - 150 = 550 units.
constexpr int PortValueWidth = 150;
// At most this many labels along the time axis.
constexpr int MostTimeLabels = 13;

// The stylesheet repeats both colours for the tiles, and the chart's note calls them green and
// red, so a change has to reach all three places.
constexpr char PassedColour[] = "#2e7d32";
constexpr char FailedColour[] = "#c62828";

// Goes into the page as an argument of arg(), not as part of its pattern, because of its percent
// signs (width: 100%).
constexpr char Style[] = R"css(
body { font-family: "DejaVu Sans", "Segoe UI", Arial, sans-serif; margin: 24px auto; max-width: 1040px;
       color: #1c1c1c; background: #fff; padding: 0 16px; }
h1 { font-size: 1.6em; margin: 0 0 4px; }
h2 { font-size: 1.15em; margin: 28px 0 8px; border-bottom: 1px solid #ccc; padding-bottom: 4px; }
p.meta { margin: 2px 0; color: #444; }
.tiles { display: flex; flex-wrap: wrap; gap: 10px; margin-top: 18px; }
.tile { border: 1px solid #ccc; border-radius: 6px; padding: 8px 12px; min-width: 96px; }
.tile .label { display: block; font-size: 0.85em; color: #555; }
.tile .value { display: block; font-size: 1.6em; font-weight: bold; }
.tile.passed .value { color: #2e7d32; } .tile.failed .value { color: #c62828; }
table { border-collapse: collapse; width: 100%; font-size: 0.95em; }
th, td { border-bottom: 1px solid #e0e0e0; padding: 4px 8px; text-align: left; }
th { background: #f3f3f3; } td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
svg { width: 100%; height: auto; font-family: inherit; }
svg text { font-size: 12px; fill: #333; }
.note { color: #555; font-style: italic; }
.waiting { color: #8a5a00; font-weight: bold; }
footer { margin-top: 32px; font-size: 0.8em; color: #777; }
)css";

// Outside text for the page: control characters as \xNN, then HTML's own.
QString html(const QString& text)
{
    // The apostrophe comes last: replaced before toHtmlEscaped(), its entity's own ampersand would
    // be escaped in turn. With the double quote escaped as well, the result fits both in text and
    // in quoted attributes.
    return shown(text).toHtmlEscaped().replace(QLatin1String("'"), QLatin1String("&#39;"));
}

// A missing figure gives an empty attribute, where the visible text has a dash.
QString dataValue(const std::optional<double>& value, int decimals)
{
    return value ? QString::number(*value, 'f', decimals) : QString();
}

// Nothing is escaped here: the callers pass fixed names and formatted numbers. The kind is a
// further CSS class that colours the value, and is left empty where no colour is wanted.
QString tile(const QString& field, const QString& label, const QString& value, const QString& shownText,
             const QString& kind = QString())
{
    return QStringLiteral("<div class=\"tile %1\"><span class=\"label\">%2</span>"
                          "<span class=\"value\" data-field=\"%3\" data-value=\"%4\">%5</span></div>\n")
        .arg(kind, label, field, value, shownText);
}

// The attribute is rounded as in the CSV, while the text is made from the unrounded figure: 41
// boards passed of 42 give 0.976190 in the attribute and 97.6 % on the tile.
QString summaryTiles(const ReportFigures& f)
{
    QString tiles = QStringLiteral("<section id=\"summary\" class=\"tiles\">\n");
    tiles += tile(QStringLiteral("boards"), QStringLiteral("Boards"), QString::number(f.boards),
                  QString::number(f.boards));
    tiles += tile(QStringLiteral("passed"), QStringLiteral("Passed"), QString::number(f.passed),
                  QString::number(f.passed), QStringLiteral("passed"));
    tiles += tile(QStringLiteral("failed"), QStringLiteral("Failed"), QString::number(f.failed),
                  QString::number(f.failed), QStringLiteral("failed"));
    tiles += tile(QStringLiteral("first_pass_yield"), QStringLiteral("First-pass yield"),
                  dataValue(roundedYield(f.firstPassYield()), 6), percent(f.firstPassYield()));
    tiles += tile(QStringLiteral("median_seconds"), QStringLiteral("Median per board"),
                  dataValue(roundedMeasure(f.medianSeconds), 3), seconds(f.medianSeconds));
    tiles += tile(QStringLiteral("p95_seconds"), QStringLiteral("95th percentile"),
                  dataValue(roundedMeasure(f.p95Seconds), 3), seconds(f.p95Seconds));
    tiles += tile(QStringLiteral("boards_per_hour"), QStringLiteral("Boards per hour"),
                  dataValue(roundedMeasure(f.boardsPerHour()), 3), number(f.boardsPerHour(), 1));
    return tiles + QStringLiteral("</section>\n");
}

// The smallest 1, 2 or 5 times a power of ten at or above value.
double niceCeiling(double value)
{
    // The logarithm needs a positive value; the 1 keeps the caller's step above zero when the bars
    // are all 0.
    if (value <= 0)
        return 1;
    // The power of ten at or below value: 4.25 gives 1, and 5 is the first step that reaches it;
    // 0.03 gives 0.01 and so 0.05. The step of 10 serves values between 5 and 10 times the power.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 5.0, 10.0}) {
        if (step * power >= value)
            return step * power;
    }
    return 10 * power;
}

// y is the text's baseline, not its top, and the anchor says which end of the text x marks. The
// caller has to escape the text; the last arg() fills it in, so a percent sign in it is not read
// as a marker.
QString svgText(double x, double y, const QString& anchor, const QString& text)
{
    return QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"%3\">%4</text>\n")
        .arg(x, 0, 'f', 1)
        .arg(y, 0, 'f', 1)
        .arg(anchor, text);
}

// Two decimals, so that rounding moves an edge by no more than about 0.005 units where the green
// and red parts meet.
QString svgRect(double x, double y, double width, double height, const char* colour)
{
    return QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>")
        .arg(x, 0, 'f', 2)
        .arg(y, 0, 'f', 2)
        .arg(width, 0, 'f', 2)
        .arg(height, 0, 'f', 2)
        .arg(QLatin1String(colour));
}

// The periods' places along the time axis: hours or days after the first.
qint64 slotOf(const Report& report, const ReportPeriod& period)
{
    // The periods must not be empty, since front() is undefined then; throughputChart() returns
    // before that. Hours starting at 08:00 and 11:00 get places 0 and 3, so the hours between them
    // stay visible as a gap.
    const qint64 seconds = report.periods.front().start.secsTo(period.start);
    return report.periodLength == PeriodLength::Hour ? seconds / 3600 : seconds / 86400;
}

// A period as its bar's title names it.
QString periodTitle(const Report& report, const QDateTime& start)
{
    return start.toString(report.periodLength == PeriodLength::Hour ? QStringLiteral("yyyy-MM-dd HH:00")
                                                                    : QStringLiteral("yyyy-MM-dd"));
}

// The labels along the time axis, on round hours or days: a day's first
// hour by its date, the others by their time.
QString timeAxis(const Report& report, qint64 slots, double slotWidth, double baseline)
{
    const bool hourly = report.periodLength == PeriodLength::Hour;
    // Steps that fit the calendar: the hour steps up to 24 divide a day, and the day steps from 7
    // on are whole weeks.
    static constexpr qint64 HourSteps[] = {1, 2, 3, 6, 12, 24, 48, 72, 168};
    static constexpr qint64 DaySteps[] = {1, 2, 7, 14, 28, 56, 91, 182, 364};
    qint64 every = hourly ? HourSteps[std::size(HourSteps) - 1] : DaySteps[std::size(DaySteps) - 1];
    for (const qint64 step :
         hourly ? std::span<const qint64>(HourSteps) : std::span<const qint64>(DaySteps)) {
        // For 24 hours, a step of 1 gives 24, which is too many, and a step of 2 gives 12, so
        // every second hour is labelled. For 168 hours the step is 24, one label a day. If no step
        // is long enough, the longest stands.
        if (slots / step < MostTimeLabels) {
            every = step;
            break;
        }
    }
    QString out;
    const QDateTime first = report.periods.front().start;
    for (qint64 slot = 0; slot < slots; ++slot) {
        const QDateTime start = first.addSecs(slot * (hourly ? 3600 : 86400));
        // Counts from a fixed origin and not from the first period, so that the labels fall on
        // round times wherever the range begins: a step of 6 marks 00, 06, 12 and 18 o'clock.
        // Julian day numbers divisible by 7 are Mondays, so the steps of whole weeks mark Mondays.
        const qint64 index =
            hourly ? start.time().hour() + start.date().toJulianDay() * 24 : start.date().toJulianDay();
        if (index % every != 0)
            continue;
        const bool dayStart = !hourly || start.time().hour() == 0;
        // The middle of a bar, which takes 0.8 of its slot.
        const double x = AxisLeft + slotWidth * (double(slot) + 0.4);
        out += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#555\"/>\n")
                   .arg(x, 0, 'f', 1)
                   .arg(baseline, 0, 'f', 1)
                   .arg(baseline + 5, 0, 'f', 1);
        out += svgText(x, baseline + 18, QStringLiteral("middle"),
                       dayStart ? start.toString(QStringLiteral("MM-dd"))
                                : start.toString(QStringLiteral("HH:00")));
    }
    return out;
}

QString throughputChart(const Report& report)
{
    const bool hourly = report.periodLength == PeriodLength::Hour;
    QString out = QStringLiteral("<section id=\"throughput\"><h2>Boards per hour%1</h2>\n")
                      .arg(hourly ? QString() : QStringLiteral(", day by day"));
    if (report.periods.empty())
        return out + QStringLiteral("<p class=\"note\">No boards in the range.</p></section>\n");
    // Counts places and not entries, so that gaps between the periods keep their width: a first
    // and a last hour 3 hours apart make 4 slots.
    const qint64 slots = slotOf(report, report.periods.back()) + 1;
    double highest = 0;
    for (const ReportPeriod& period : report.periods)
        highest = std::max(highest, period.boardsPerHour);
    // Four or five round steps up to the highest bar; an hour's bar counts
    // whole boards.
    const double valueStep = std::max(hourly ? 1.0 : 0.0, niceCeiling(highest / 4));
    // The small subtraction keeps a quotient a hair above a whole number from adding an empty
    // step. A highest hour of 17 boards gives 17 / 4 = 4.25, a step of 5, 4 steps and a top of 20.
    // Bars that are all 0 still get one step, so the heights below are not divided by zero.
    const int steps = std::max(1, int(std::ceil(highest / valueStep - 1e-9)));
    const double top = valueStep * steps;
    const double plotWidth = ChartWidth - AxisLeft - 8;
    const double plotHeight = ChartHeight - ChartTop - AxisBottom;
    const double slotWidth = plotWidth / double(slots);
    const double baseline = ChartTop + plotHeight;

    out += QStringLiteral("<svg viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"Boards per hour\">\n")
               .arg(ChartWidth)
               .arg(ChartHeight);
    // The grid comes before the bars, as SVG paints in document order and the bars have to cover
    // it. SVG's y grows downwards, so heights are taken off the baseline.
    for (int i = 0; i <= steps; ++i) {
        const double value = valueStep * i;
        const double y = baseline - plotHeight * i / steps;
        out += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#ddd\"/>\n")
                   .arg(AxisLeft)
                   .arg(y, 0, 'f', 1)
                   .arg(ChartWidth - 8);
        out += svgText(AxisLeft - 6, y + 4, QStringLiteral("end"), QString::number(value, 'g', 4));
    }
    for (const ReportPeriod& period : report.periods) {
        const double x = AxisLeft + slotWidth * double(slotOf(report, period));
        // The floor of 1 keeps a bar visible over a long range, where a slot is narrower than 1.25
        // units.
        const double width = std::max(1.0, slotWidth * 0.8);
        const double height = plotHeight * period.boardsPerHour / top;
        const double passedShare = period.boards > 0 ? double(period.passed) / double(period.boards) : 0;
        // The red part stands on the baseline with the green on top of it. With a top of 20, a
        // rate of 10 boards an hour with 8 of 10 passed is 112 units high: 22.4 red below 89.6
        // green.
        const double failedHeight = height * (1 - passedShare);
        out += QStringLiteral(
                   "<g data-field=\"period\" data-start=\"%1\" data-value=\"%2\"><title>%3: %4 boards "
                   "per hour, %5 passed, %6 failed</title>")
                   .arg(ReportBoundText({period.start, true}), QString::number(period.boardsPerHour, 'f', 3),
                        periodTitle(report, period.start), QString::number(period.boardsPerHour, 'f', 1))
                   .arg(period.passed)
                   .arg(period.failed);
        out += svgRect(x, baseline - height, width, height - failedHeight, PassedColour);
        out += svgRect(x, baseline - failedHeight, width, failedHeight, FailedColour);
        out += QStringLiteral("</g>\n");
    }
    // Drawn after the bars, so that the axis stays visible across their feet.
    out += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#555\"/>\n")
               .arg(AxisLeft)
               .arg(baseline, 0, 'f', 1)
               .arg(ChartWidth - 8);
    out += timeAxis(report, slots, slotWidth, baseline);
    out += QStringLiteral("</svg>\n<p class=\"note\">Green: passed, red: failed. %1</p></section>\n")
               .arg(hourly ? QStringLiteral("Each bar is one hour of the stations' clocks.")
                           : QStringLiteral("Each bar is a day's boards per hour of its working time."));
    return out;
}

QString portChart(const Report& report)
{
    QString out = QStringLiteral("<section id=\"ports\"><h2>First-pass yield per port</h2>\n");
    if (report.ports.empty())
        return out + QStringLiteral("<p class=\"note\">No boards in the range.</p></section>\n");
    // One row per port with 4 units of margin above and below, so the drawing grows with the
    // ports: 8 of them take 200 units.
    const int height = int(report.ports.size()) * PortRowHeight + 8;
    const double barWidth = ChartWidth - PortLabelWidth - PortValueWidth;
    out +=
        QStringLiteral("<svg viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"First-pass yield per port\">\n")
            .arg(ChartWidth)
            .arg(height);
    for (std::size_t i = 0; i < report.ports.size(); ++i) {
        const ReportGroup& port = report.ports[i];
        const ReportFigures& f = port.figures;
        const double y = 4 + double(i) * PortRowHeight;
        // A port without boards is drawn as 0, while its label shows a dash.
        const double yield = f.firstPassYield().value_or(0);
        // Escaped here, because svgText() below does not do it. The key holds the station first,
        // then the port.
        const QString name = html(port.key.value(0)) + QStringLiteral(" \u00b7 ") + html(port.key.value(1));
        // One arg() for all, so that no outside text is taken for a marker.
        out +=
            QStringLiteral("<g data-field=\"port\" data-station=\"%1\" data-port=\"%2\" data-boards=\"%3\" "
                           "data-passed=\"%4\" data-value=\"%5\"><title>%6: %4 of %3 boards passed</title>")
                .arg(html(port.key.value(0)), html(port.key.value(1)), QString::number(f.boards),
                     QString::number(f.passed), dataValue(roundedYield(f.firstPassYield()), 6), name);
        out += svgText(PortLabelWidth - 8, y + 16, QStringLiteral("end"), name);
        // Green and red share a fixed width, so that yields compare from row to row: 0.9 gives 495
        // units of green and 55 of red.
        out += svgRect(PortLabelWidth, y + 3, barWidth * yield, PortRowHeight - 8, PassedColour);
        out += svgRect(PortLabelWidth + barWidth * yield, y + 3, barWidth * (1 - yield), PortRowHeight - 8,
                       FailedColour);
        out += svgText(PortLabelWidth + barWidth + 8, y + 16, QStringLiteral("start"),
                       QStringLiteral("%1 of %2").arg(percent(f.firstPassYield())).arg(f.boards));
        out += QStringLiteral("</g>\n");
    }
    return out + QStringLiteral("</svg>\n</section>\n");
}

// The cells have to keep the order of the headings in groupsTable(). Their data-field names are
// those of the CSV columns, so that a script can find a figure by the same name in both.
QString figureCells(const ReportFigures& f)
{
    const auto cell = [](const char* field, const QString& value, const QString& text) {
        return QStringLiteral("<td class=\"n\" data-field=\"%1\" data-value=\"%2\">%3</td>")
            .arg(QLatin1String(field), value, text);
    };
    return cell("boards", QString::number(f.boards), QString::number(f.boards)) +
           cell("passed", QString::number(f.passed), QString::number(f.passed)) +
           cell("failed", QString::number(f.failed), QString::number(f.failed)) +
           cell("first_pass_yield", dataValue(roundedYield(f.firstPassYield()), 6),
                percent(f.firstPassYield())) +
           cell("median_seconds", dataValue(roundedMeasure(f.medianSeconds), 3), seconds(f.medianSeconds)) +
           cell("p95_seconds", dataValue(roundedMeasure(f.p95Seconds), 3), seconds(f.p95Seconds)) +
           cell("boards_per_hour", dataValue(roundedMeasure(f.boardsPerHour()), 3),
                number(f.boardsPerHour(), 1));
}

QString groupsTable(const Report& report)
{
    // Without a grouping the tiles already hold the figures, so the section is left out
    // altogether.
    if (report.request.by == ReportGrouping::None)
        return QString();
    QString out = QStringLiteral("<section id=\"groups\"><h2>By %1</h2>\n<table>\n<tr>")
                      .arg(ReportGroupingName(report.request.by));
    for (const QString& column : report.keyColumns)
        out += QStringLiteral("<th>%1</th>").arg(heading(column));
    out += QStringLiteral("<th class=\"n\">Boards</th><th class=\"n\">Passed</th><th class=\"n\">Failed</th>"
                          "<th class=\"n\">Yield</th><th class=\"n\">Median</th><th class=\"n\">P95</th>"
                          "<th class=\"n\">Boards/h</th></tr>\n");
    for (const ReportGroup& group : report.groups) {
        out += QStringLiteral("<tr data-field=\"group\">");
        for (qsizetype i = 0; i < report.keyColumns.size(); ++i) {
            const QString& column = report.keyColumns[i];
            const QString& value = group.key.value(i);
            // The title keeps the full value where keyShown() shortens a digest. One arg() call
            // fills all three markers, so that a percent sign in a value is not read as one.
            out += QStringLiteral("<td data-key=\"%1\" title=\"%2\">%3</td>")
                       .arg(column, html(value), html(keyShown(column, value)));
        }
        out += figureCells(group.figures) + QStringLiteral("</tr>\n");
    }
    return out + QStringLiteral("</table>\n</section>\n");
}

QString failuresTable(const Report& report)
{
    QString out = QStringLiteral("<section id=\"failures\"><h2>Failures by stage and status</h2>\n");
    if (report.failures.empty())
        return out + QStringLiteral("<p class=\"note\">No board failed.</p></section>\n");
    out +=
        QStringLiteral("<table>\n<tr><th class=\"n\">Boards</th><th>Stage</th><th>Outcome</th><th>Status</th>"
                       "</tr>\n");
    // The whole list, where the terminal's table stops at TableFailures.
    for (const ReportFailure& failure : report.failures) {
        out += QStringLiteral(
                   "<tr data-field=\"failure\"><td class=\"n\" data-field=\"boards\" data-value=\"%1\">%1"
                   "</td><td data-field=\"stage\">%2</td><td data-field=\"outcome\">%3</td>"
                   "<td data-field=\"status\">%4</td></tr>\n")
                   .arg(failure.boards)
                   .arg(html(shownOrNone(failure.stage)), html(failure.outcome), html(failure.status));
    }
    return out + QStringLiteral("</table>\n</section>\n");
}

} // namespace

QByteArray ReportHtml(const Report& report)
{
    // The policy lets the page load nothing and run no script; only inline styles are allowed. A
    // script, image or web font added later stays blocked until the policy names it.
    QString page =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
                       "'unsafe-inline'\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    // Both values go into one arg() call, so that percent signs in the source or the stylesheet
    // are not searched for markers.
    page += QStringLiteral("<title>Line report: %1</title>\n<style>%2</style>\n</head>\n<body>\n")
                .arg(html(report.source), QLatin1String(Style));
    page +=
        QStringLiteral(
            "<h1>Line report</h1>\n<p class=\"meta\" id=\"source\">%1</p>\n<p class=\"meta\">Range: %2</p>\n")
            .arg(html(report.source), html(rangeText(report.request.range)));
    if (!report.shifts.empty())
        page += QStringLiteral("<p class=\"meta\">Shifts: %1</p>\n").arg(html(ShiftsText(report.shifts)));
    const ReportFigures& total = report.total;
    page += QStringLiteral("<p class=\"meta\">Boards begun from %1 to %2 (the stations' clocks)</p>\n")
                .arg(clockTime(total.firstStartedOnClock), clockTime(total.lastStartedOnClock));
    if (report.recordsWaiting > 0)
        page += QStringLiteral("<p class=\"waiting\">Not yet counted: %1 records of this station wait in its "
                               "outbox for the server.</p>\n")
                    .arg(report.recordsWaiting);
    page += summaryTiles(total);
    page += throughputChart(report);
    page += portChart(report);
    page += groupsTable(report);
    page += failuresTable(report);
    // madeAt is printed without a conversion, so it must already be in UTC, as Report says.
    // QUORVELL_VERSION has to be a string literal for QStringLiteral() to take it.
    page += QStringLiteral("<footer>Made by Quorvell %1 at %2 UTC.</footer>\n</body>\n</html>\n")
                .arg(QStringLiteral(QUORVELL_VERSION),
                     report.madeAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return page.toUtf8();
}
