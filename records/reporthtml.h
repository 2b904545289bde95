#pragma once

#include "records/report.h"

#include <QByteArray>

// A report as one HTML page that a line lead opens in a browser: the
// figures of the range, a chart of boards per hour (or per day's hour, for
// more than a week) and one of the first-pass yield per port, the groups and
// the failures ranked. Self-contained: inline CSS and SVG, no script, and a
// content security policy that lets the page load nothing from anywhere.
//
// Every figure's element carries data-field (the figure's name, as in CSV
// and JSON) and data-value (its number as CSV and JSON give it), so that
// the page can be checked against the database as it renders.
QByteArray ReportHtml(const Report& report);
