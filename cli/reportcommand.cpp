/*
 * Turns the report options into a finished report on standard output, while messages go to
 * standard error so that they never mix with it. RunReport first checks the options, the shifts
 * setting and the record target, then forwards a server's outbox, opens the database, settles its
 * shifts, and reads and writes the report. A step that fails ends the run with an exit code:
 * refuse() gives the one for a wrong request, unreadable() the one for a failed read or write.
 * Only the forwarding may fail without ending it.
 */
#include "cli/reportcommand.h"

#include "cli/exitcodes.h"
#include "cli/progressprinter.h"
#include "cli/summary.h"
#include "platform/fileerror.h"
#include "platform/terminal.h"
#include "records/linedatabase.h"
#include "records/recordstore.h"
#include "records/report.h"
#include "records/reportformat.h"
#include "records/reporthtml.h"
#include "records/unitrow.h"

#include <QFileInfo>

#include <cstdio>

namespace {

void tell(const QString& text)
{
    // The escaped bytes are a temporary that lives until the end of this statement, so constData()
    // stays valid for the whole fprintf call.
    std::fprintf(stderr, "quorvell-cli: %s\n", TerminalBytes(text).constData());
}

// Printing and choosing the exit code are one step, so that a caller can leave with a single
// return.
int refuse(const QString& text)
{
    tell(text);
    return ExitUsage;
}

int unreadable(const QString& text)
{
    tell(text);
    return ExitJobFailed;
}

// What the options ask for, checked.
struct ReportChoices
{
    ReportRequest request;
    // Table stands when --format is not given.
    ReportFormat format = ReportFormat::Table;
};

// An option left empty keeps its default and is not parsed. The first one that fails ends the
// check, so error holds the message for that one alone.
std::optional<ReportChoices> checkChoices(const CliArguments& arguments, QString* error)
{
    ReportChoices choices;
    if (!arguments.since.isEmpty()) {
        choices.request.range.since =
            ParseReportBound(QStringLiteral("--since"), arguments.since, false, error);
        if (!choices.request.range.since)
            return std::nullopt;
    }
    if (!arguments.until.isEmpty()) {
        choices.request.range.until =
            ParseReportBound(QStringLiteral("--until"), arguments.until, true, error);
        if (!choices.request.range.until)
            return std::nullopt;
    }
    const std::optional<ReportBound>& since = choices.request.range.since;
    const std::optional<ReportBound>& until = choices.request.range.until;
    // Two bounds are compared only when both are wall-clock times or neither is; a mixed pair
    // passes unchecked here. Equal bounds are refused too, so --since and --until at the same
    // moment do not give an empty report.
    if (since && until && since->wallClock == until->wallClock && since->time >= until->time) {
        *error = QStringLiteral("--until (%1) must come after --since (%2).")
                     .arg(ReportBoundText(*until), ReportBoundText(*since));
        return std::nullopt;
    }
    if (!arguments.by.isEmpty()) {
        const std::optional<ReportGrouping> by = ParseReportGrouping(arguments.by);
        // Both places of the message are filled by one arg() call, so a "%1" typed by the user is
        // shown as typed and not replaced in turn.
        if (!by) {
            *error = QStringLiteral("--by takes %1, not \"%2\".")
                         .arg(ReportGroupingChoices(), FileError::escapedControls(arguments.by));
            return std::nullopt;
        }
        choices.request.by = *by;
    }
    if (!arguments.format.isEmpty()) {
        const std::optional<ReportFormat> format = ParseReportFormat(arguments.format);
        if (!format) {
            *error = QStringLiteral("--format takes %1, not \"%2\".")
                         .arg(ReportFormatChoices(), FileError::escapedControls(arguments.format));
            return std::nullopt;
        }
        choices.format = *format;
    }
    return choices;
}

// A server's figures include the station's own boards: what waits in its
// outbox goes first. How many still wait afterwards; they are said.
int forwardFirst(const QString& target, const ConfigModel& config, int waitMs)
{
    QString error;
    const std::unique_ptr<RecordStore> store = RecordStore::open(target, StationIdentityOf(config), &error);
    if (!store) {
        tell(QStringLiteral("This station's outbox is not forwarded before the report: %1").arg(error));
        return 0;
    }
    // What still waits is counted only after the forwarding has given up, so the number told and
    // the number put in the report leave out what got through.
    if (store->finishForwarding(waitMs))
        return 0;
    tell(WaitingRecordsText(*store) + QStringLiteral(" These are not in the report."));
    return store->waiting();
}

// The shifts of [Config] "Shifts" in the database, for its shift view;
// without any, a grouping by shift has nothing to group by.
int prepareShifts(QSqlDatabase& db, const std::vector<Shift>& configured, ReportGrouping by)
{
    QString error;
    // Configured shifts go into the database whatever the grouping is. Without any, the shifts the
    // database already holds are used.
    if (!configured.empty()) {
        if (!StoreShifts(db, configured, &error))
            return unreadable(error);
        return ExitSuccess;
    }
    const std::optional<std::vector<Shift>> held = ReadShifts(db, &error);
    // No value means that the read failed; an empty list is a good answer and matters only to a
    // grouping by shift.
    if (!held)
        return unreadable(error);
    if (held->empty() && by == ReportGrouping::Shift)
        return refuse(QStringLiteral("--by shift needs the line's shifts: give them in [Config] Shifts, as "
                                     "Shifts=06:00 Early, 14:00 Late, 22:00 Night."));
    return ExitSuccess;
}

bool writeOut(const QByteArray& bytes)
{
    // fwrite may only fill the stream's buffer, so a full disk or a closed pipe can show first at
    // the flush; success needs both.
    return std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) ==
               std::size_t(bytes.size()) &&
           std::fflush(stdout) == 0;
}

QByteArray formatted(const Report& report, ReportFormat format)
{
    // There is no default case, so a compiler can warn when a new format is not handled here; the
    // empty return below serves only a value outside the enumeration.
    switch (format) {
    case ReportFormat::Table: return Terminal::Encoded(ReportTable(report));
    case ReportFormat::Csv: return ReportCsv(report);
    case ReportFormat::Json: return ReportJson(report);
    case ReportFormat::Html: return ReportHtml(report);
    }
    return QByteArray();
}

} // namespace

int RunReport(const CliArguments& arguments, const ConfigModel& config, const QString& configuredProgram)
{
    QString error;
    const std::optional<ReportChoices> choices = checkChoices(arguments, &error);
    if (!choices)
        return refuse(error);
    // The setting is parsed even when the report is not grouped by shift, so a bad one is refused
    // before any record is forwarded or the database opened.
    const std::optional<std::vector<Shift>> shifts = ParseShifts(config.shiftsSetting(), &error);
    if (!shifts)
        return refuse(error);
    // --record wins over the configuration, whose path is asked for with the directory of the
    // configured program.
    const QString text = arguments.recordPath.isEmpty()
                             ? config.jobRecordPath(QFileInfo(configuredProgram).absolutePath())
                             : arguments.recordPath;
    if (text.isEmpty())
        return refuse(QStringLiteral("--report reads the line's database: give --record (an SQLite .db or "
                                     ".sqlite file, or a postgresql:// server) or [Config] JobRecord."));
    const std::optional<RecordTarget> target = ParseRecordTarget(text, &error);
    if (!target)
        return refuse(error);

    // This comes before the report is read, or the station's own newest boards would be missing
    // from it. The option is in seconds and the wait in milliseconds: 30 becomes 30000.
    const int waiting = target->backend == RecordBackend::Postgres
                            ? forwardFirst(text, config, arguments.forwardWaitSeconds * 1000)
                            : 0;
    SqlConnection connection;
    switch (OpenLineDatabase(*target, &connection, &error)) {
    case LineDatabaseFailure::None: break;
    case LineDatabaseFailure::NoDatabase: return refuse(error);
    case LineDatabaseFailure::Unreadable: return unreadable(error);
    }
    // The shifts must be in place before ReadReport, which may group by them.
    if (const int code = prepareShifts(connection.db(), *shifts, choices->request.by); code != ExitSuccess)
        return code;
    std::optional<Report> report = ReadReport(connection.db(), choices->request, &error);
    if (!report)
        return unreadable(error);
    // Both fields are set before formatting, since the formatters see nothing but the report.
    report->source = text;
    report->recordsWaiting = waiting;
    if (!writeOut(formatted(*report, choices->format)))
        return unreadable(QStringLiteral("The report could not be written to the standard output."));
    return ExitSuccess;
}
