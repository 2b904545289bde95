#pragma once

#include "records/report.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A report as quorvell-cli --report writes it (README: "Yield at a glance"):
//
//   table  for a terminal: the figures of the range, the groups, the
//          failures ranked
//   csv    RFC 4180, for scripts and spreadsheets: one row per group (or
//          one for the whole range without a grouping)
//   json   one object with everything the report holds
//   html   a page of its own for a browser (records/reporthtml.h)
//
// Every text that came from outside (stations, ports, sections, statuses,
// file names, shift names) has its control characters written as \xNN,
// in every format; the page escapes HTML besides. The field names of CSV
// and JSON are the views' own column names.
enum class ReportFormat { Table, Csv, Json, Html };

// "table", "csv", "json", "html"; nullopt for anything else.
std::optional<ReportFormat> ParseReportFormat(const QString& text);
QString ReportFormatChoices();

// The report in the format, as UTF-8 (the table as text, which the caller
// encodes for its terminal).
QString ReportTable(const Report& report);
QByteArray ReportCsv(const Report& report);
QByteArray ReportJson(const Report& report);

// The figures' columns of CSV, after the grouping's: boards, passed, failed,
// first_pass_yield, mean_seconds, median_seconds, p95_seconds,
// boards_per_hour, first_started_at, last_ended_at.
QStringList ReportFigureColumns();

// What the formats share: numbers rounded alike in every format, times as
// they are printed, the headings of the columns.
namespace ReportText {
// Outside text with its control characters as \xNN; a null as "(none)"
// where shown to a person.
QString shown(const QString& text);
QString shownOrNone(const QString& text);
// 0.976 as "97.6 %"; nothing as "-".
QString percent(const std::optional<double>& fraction);
// Seconds as "14.2 s"; nothing as "-".
QString seconds(const std::optional<double>& value);
QString number(const std::optional<double>& value, int decimals);
// A reading of the stations' clocks as a person reads it,
// "2026-12-15 09:30:00"; a moment in UTC as CSV and JSON give it,
// "2026-12-15T09:30:00.250Z".
QString clockTime(const QDateTime& wallClock);
QString utcTime(const QDateTime& utc);
// The values of CSV and JSON: a yield to 6 places, seconds and boards per
// hour to 3.
std::optional<double> roundedYield(const std::optional<double>& value);
std::optional<double> roundedMeasure(const std::optional<double>& value);
// "Station", "Port", "Day", ... for the views' column names.
QString heading(const QString& column);
// A group's key as a person reads it: an image's digest shortened.
QString keyShown(const QString& column, const QString& value);
// The range as a sentence: "from 2026-12-15T00:00:00 to ... (stations' clocks)".
QString rangeText(const ReportRange& range);
} // namespace ReportText
