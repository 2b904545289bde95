/*
 * Answers the identity commands and the image digest command. RunIdentityCommand opens the line's
 * database for the length of one command and lends it to findBoard or reportIdentities. Each of
 * these first reads its whole answer into a plain struct and only then prints it, as text or as
 * JSON, so a failed read leaves stdout empty. Results go to stdout and refusals to stderr, and the
 * return values are process exit codes. PrintImageSha256 needs no database and shares only the
 * output helpers.
 */
#include "cli/identitycommands.h"

#include "cli/exitcodes.h"
#include "cli/progressprinter.h"
#include "image/unitidentity.h"
#include "platform/fileerror.h"
#include "platform/terminal.h"
#include "records/boardfinder.h"
#include "records/identityfigures.h"
#include "records/linedatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

void writeOut(const QString& text)
{
    // The length written is that of the encoded bytes, which can differ from the number of
    // characters in the text.
    const QByteArray bytes = Terminal::Encoded(text);
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

void writeJson(const QJsonObject& object)
{
    // QJsonDocument gives UTF-8, and it goes out without Terminal::Encoded, so a script reads the
    // same bytes whatever the terminal's encoding. The compact form holds no line breaks, so the
    // one added here ends the object's single line.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

// Prints the reason and returns ExitUsage, so that a caller can leave with a single return
// statement.
int refuse(const QString& text)
{
    std::fprintf(stderr, "quorvell-cli: %s\n", TerminalBytes(text).constData());
    return ExitUsage;
}

// A job's outcome as the records name it (its exit code's meaning).
QString outcomeOf(int exitCode)
{
    // The numbers are those of ExitCode in cli/exitcodes.h; a code added there reads as "failed"
    // until it has a case here.
    switch (exitCode) {
    case 0: return QStringLiteral("completed");
    case 3: return QStringLiteral("port-failed");
    case 4: return QStringLiteral("timed-out");
    case 5: return QStringLiteral("not-verified");
    case 130: return QStringLiteral("cancelled");
    // 1 lands here, and so does every number without a case above: 2, for example, also reads as
    // "failed".
    default: return QStringLiteral("failed");
    }
}

QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// Fields go out as they were read, empty ones included; the dash for an empty field belongs to the
// text form.
QJsonObject valueJson(const FoundBoard::Value& value)
{
    return {{QStringLiteral("kind"), value.kind},
            {QStringLiteral("value"), value.text},
            {QStringLiteral("state"), value.state},
            {QStringLiteral("pool"), value.pool},
            {QStringLiteral("station"), value.station},
            {QStringLiteral("unitId"), value.unitId},
            {QStringLiteral("reservedAt"), value.reservedAt},
            {QStringLiteral("changedAt"), value.changedAt}};
}

// Gives both the outcome's name and the number it was derived from. The status and the image
// digest are passed on whole, whereas printBoard puts the status through OneLine and cuts the
// digest short.
QJsonObject jobJson(const FoundBoard::Job& job)
{
    return {{QStringLiteral("unitId"), job.unitId},
            {QStringLiteral("station"), job.station},
            {QStringLiteral("port"), job.portName},
            {QStringLiteral("startedAt"), job.startedAt},
            {QStringLiteral("endedAt"), job.endedAt},
            {QStringLiteral("mode"), job.mode},
            {QStringLiteral("section"), job.sectionName},
            {QStringLiteral("outcome"), outcomeOf(job.exitCode)},
            {QStringLiteral("exitCode"), job.exitCode},
            {QStringLiteral("stage"), job.stage},
            {QStringLiteral("status"), job.status},
            {QStringLiteral("verify"), job.verify},
            {QStringLiteral("label"), job.label},
            {QStringLiteral("serial"), job.serial},
            {QStringLiteral("mac"), job.mac},
            {QStringLiteral("identity"), job.identityOutcome},
            {QStringLiteral("imageSha256"), job.imageSha256}};
}

void printBoard(const FoundBoard& board)
{
    // All three texts go into one arg call, which fills the places in a single pass: a label that
    // itself contains "%2" is printed as it is and does not swallow the serial.
    writeOut(QStringLiteral("Board: label %1, serial %2, MAC %3\n")
                 .arg(orDash(board.label), orDash(board.serial), orDash(board.mac)));
    writeOut(QStringLiteral("Values issued to it: %1\n").arg(board.values.size()));
    // leftJustified pads but never cuts, so an overlong value shifts its row instead of losing
    // characters. A MAC address written with colons has 17 characters and fits the 18 wide column.
    for (const FoundBoard::Value& value : board.values)
        writeOut(QStringLiteral("  %1  %2  %3  station %4, reserved %5, job %6\n")
                     .arg(value.kind.leftJustified(6), value.text.leftJustified(18),
                          value.state.leftJustified(9), value.station, value.reservedAt, value.unitId));
    writeOut(QStringLiteral("Jobs: %1\n").arg(board.jobs.size()));
    // The digest is cut to its first 16 characters before orDash sees it, so a job without one
    // still shows a dash.
    for (const FoundBoard::Job& job : board.jobs)
        writeOut(
            QStringLiteral("  %1  %2 %3  %4 \"%5\"  %6 (%7)  serial %8, MAC %9, identity %10, image %11, "
                           "job %12\n")
                .arg(job.startedAt, job.station, job.portName, job.mode, job.sectionName,
                     outcomeOf(job.exitCode), OneLine(job.status), orDash(job.serial), orDash(job.mac),
                     orDash(job.identityOutcome), orDash(job.imageSha256.left(16)), job.unitId));
}

int findBoard(LineDatabase& database, const QString& text, bool json)
{
    FoundBoard board;
    QString error;
    if (!FindBoard(database.connection.db(), database.where, text, &board, &error))
        return refuse(error);
    // A search without a match is told apart from a database that cannot be read: it returns 1
    // where refuse returns 2. With --json, too, nothing goes to stdout then.
    if (!board.found()) {
        // Written out here because refuse would return the wrong code. section from field 1 on
        // drops the first word of the database's description: "one two three" becomes "two three".
        std::fprintf(
            stderr, "quorvell-cli: %s\n",
            TerminalBytes(QStringLiteral("No board has the label, serial or MAC address \"%1\" in %2.")
                              .arg(text, database.where.section(QLatin1Char(' '), 1)))
                .constData());
        return ExitJobFailed;
    }
    if (!json) {
        printBoard(board);
        return ExitSuccess;
    }
    QJsonArray values;
    for (const FoundBoard::Value& value : board.values)
        values.append(valueJson(value));
    QJsonArray jobs;
    for (const FoundBoard::Job& job : board.jobs)
        jobs.append(jobJson(job));
    // The query is the text as searched for, already trimmed by RunIdentityCommand.
    writeJson({{QStringLiteral("query"), text},
               {QStringLiteral("label"), board.label},
               {QStringLiteral("serial"), board.serial},
               {QStringLiteral("mac"), board.mac},
               {QStringLiteral("values"), values},
               {QStringLiteral("jobs"), jobs}});
    return ExitSuccess;
}

void printFigures(const IdentityFigures& figures)
{
    // 4 is the length of the heading "Pool"; a longer pool name widens the column, so names of 3
    // and 9 characters give 9.
    int width = 4;
    for (const PoolFigures& pool : figures.pools)
        width = std::max(width, int(pool.pool.size()));
    writeOut(
        QStringLiteral("%1  %2  %3  %4  %5  %6\n")
            .arg(QStringLiteral("Pool").leftJustified(width), QStringLiteral("Issued").rightJustified(8),
                 QStringLiteral("Spoiled").rightJustified(8), QStringLiteral("Reserved").rightJustified(8),
                 QStringLiteral("Returned").rightJustified(8), QStringLiteral("Left").rightJustified(12)));
    // A positive field width aligns to the right, as the headings do: 42 in a width of 8 gets six
    // spaces before it. These widths must stay equal to those of the heading row.
    for (const PoolFigures& pool : figures.pools)
        writeOut(QStringLiteral("%1  %2  %3  %4  %5  %6\n")
                     .arg(pool.pool.leftJustified(width))
                     .arg(pool.issued, 8)
                     .arg(pool.spoiled, 8)
                     .arg(pool.reserved, 8)
                     .arg(pool.returned, 8)
                     .arg(pool.left, 12));
    writeOut(QStringLiteral("Spoiled values (never issued again): %1\n").arg(figures.spoiled.size()));
    for (const SpoiledValue& value : figures.spoiled)
        writeOut(QStringLiteral("  %1  %2  label %3, station %4, %5, job %6\n")
                     .arg(value.kind.leftJustified(6), value.text.leftJustified(18), orDash(value.label),
                          value.station, value.changedAt, value.unitId));
}

int reportIdentities(LineDatabase& database, bool json)
{
    IdentityFigures figures;
    QString error;
    if (!ReadIdentityFigures(database.connection.db(), database.where, &figures, &error))
        return refuse(error);
    if (!json) {
        printFigures(figures);
        return ExitSuccess;
    }
    // The JSON form carries more than the table: each pool's kind, series, first and last value,
    // and the pool of each spoiled value. Both arrays are present even when they are empty.
    QJsonArray pools;
    for (const PoolFigures& pool : figures.pools)
        pools.append(QJsonObject{{QStringLiteral("pool"), pool.pool},
                                 {QStringLiteral("kind"), pool.kind},
                                 {QStringLiteral("series"), pool.series},
                                 {QStringLiteral("first"), pool.firstText},
                                 {QStringLiteral("last"), pool.lastText},
                                 {QStringLiteral("issued"), pool.issued},
                                 {QStringLiteral("spoiled"), pool.spoiled},
                                 {QStringLiteral("reserved"), pool.reserved},
                                 {QStringLiteral("returned"), pool.returned},
                                 {QStringLiteral("left"), pool.left}});
    QJsonArray spoiled;
    for (const SpoiledValue& value : figures.spoiled)
        spoiled.append(QJsonObject{{QStringLiteral("pool"), value.pool},
                                   {QStringLiteral("kind"), value.kind},
                                   {QStringLiteral("value"), value.text},
                                   {QStringLiteral("label"), value.label},
                                   {QStringLiteral("station"), value.station},
                                   {QStringLiteral("unitId"), value.unitId},
                                   {QStringLiteral("changedAt"), value.changedAt}});
    writeJson({{QStringLiteral("pools"), pools}, {QStringLiteral("spoiled"), spoiled}});
    return ExitSuccess;
}

} // namespace

int RunIdentityCommand(const CliArguments& arguments, const QString& recordTarget)
{
    LineDatabase database;
    QString error;
    // The option is in seconds and open takes milliseconds: 10 becomes 10000.
    if (!database.open(recordTarget, arguments.forwardWaitSeconds * 1000, &error))
        return refuse(error);
    // Every command other than Find gets the report, so the caller must pass only the two identity
    // commands, as main does.
    return arguments.command == CliCommand::Find
               ? findBoard(database, arguments.find.trimmed(), arguments.json)
               : reportIdentities(database, arguments.json);
}

int PrintImageSha256(const QString& file)
{
    QString error;
    const std::optional<QString> digest = FileSha256(file, &error);
    // An empty optional means that no digest could be made, and error then holds the reason to
    // print.
    if (!digest)
        return refuse(error);
    writeOut(QStringLiteral("%1  %2\n").arg(*digest, FileError::displayName(file)));
    return ExitSuccess;
}
