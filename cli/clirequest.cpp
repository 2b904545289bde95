#include "cli/clirequest.h"

#include "image/downloadimage.h"
#include "image/dumptarget.h"
#include "job/timeoutrules.h"
#include "options/optioncatalog.h"
#include "options/optionlists.h"
#include "platform/fileerror.h"
#include "platform/portdirectory.h"
#include "station/gangports.h"
#include "station/portlist.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cstring>
#include <span>

namespace {

// Marks where a typed value begins and ends in a message, so that an empty one still shows as "".
QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Keeps the order of the table, so that a position found in the result is also the position in the
// table. The size is passed along because a string_view need not end in a null character.
QStringList toStringList(std::span<const std::string_view> entries)
{
    QStringList list;
    for (std::string_view entry : entries)
        list << QString::fromLatin1(entry.data(), qsizetype(entry.size()));
    return list;
}

QString valuesHelp()
{
    QString text =
        QStringLiteral("\nOption values are the texts of the window's lists (case does not matter) "
                       "or their positions:\n");
    text += QStringLiteral("  --mode        download, erase, dump\n");
    for (const TargetOptionList& list : TargetOptionLists) {
        text += QStringLiteral("  --%1").arg(QLatin1String(list.cliOption)).leftJustified(16);
        text += toStringList(list.entries).join(QLatin1String(", ")) + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "\nAn option not given is taken from the configuration ([Config] keys) or from the profile store,\n"
        "as the window does. --section takes a section name or its position (--list-sections).\n"
        "--port takes a COM name (--list-ports) or a device path, such as a stable /dev/serial/by-id name.\n"
        "\nGiven more than once, --port runs the same job on every port at once (a gang), sharing one\n"
        "prepared image; a port that fails does not disturb the others, and Ctrl-C cancels them all. A\n"
        "dump on several ports needs {port} in --file, which becomes each port's name (COM3, ttyUSB0,\n"
        "the /dev/serial/by-id name, pts_4). Each port ends with a summary line. A gang takes at most 64\n"
        "ports.\n"
        "\nWith --loop every port works on board after board: when a board's job ends, passed or failed, "
        "the\n"
        "port waits for the next board's boot ROM and runs the same job again, until Ctrl-C or until "
        "--units\n"
        "boards have ended across all ports. Each board ends with its summary line and its record line; a\n"
        "port that cannot be opened (an adapter unplugged) is tried again every second. At the end each "
        "port\n"
        "prints its boards passed and failed and the mean time per board; the exit code is 0 only when "
        "every\n"
        "board passed.\n"
        "\nThe window's watchdog does not watch the image transfer, erasing and writing, where its operator\n"
        "can cancel; there the board may stay silent for --silence-limit seconds (default: a minute plus\n"
        "twice the section's time on the line at 115200 baud). --job-limit bounds a board's whole job from\n"
        "its first answer (default: ten minutes plus four times the section's time on the line), so that a\n"
        "board that keeps reporting without end ends too.\n"
        "\nThe job record (--record, [Config] JobRecord) is a file of JSON lines (.jsonl or any other\n"
        "name), an SQLite database (a name ending in .db or .sqlite) or a PostgreSQL server, as\n"
        "postgresql://user@host:5432/database?sslmode=require. Records bound for a server are kept in\n"
        "this station's outbox first and forwarded in the background; a server that is away never stops\n"
        "a job. A run forwards what waits before it exits (--forward-wait), and --forward forwards on\n"
        "its own. A URL never carries a password: libpq takes it from PGPASSWORD, the user's pgpass\n"
        "file or a service file.\n"
        "\nExit codes: 0 mission completed; 1 the job failed (board error, rejection, send error, file or\n"
        "port error, or a host-side failure such as a full disk once the job has started); 2 wrong option,\n"
        "file or configuration, found before anything started; 3 the port could not be opened; 4 the board\n"
        "stopped answering (time-out, boot wait or silence limit); 5 the image was written but its "
        "read-back\n"
        "(--verify) differs or could not be made; 130 cancelled with Ctrl-C.\n"
        "A gang exits with 0 only when every port completed, otherwise with the most serious code of its\n"
        "ports: 130 before 1 before 5 before 4 before 3.\n"
        "--forward exits with 0 when no record waits for the server any more, 1 when some still do, and 2\n"
        "when the job record is no server.\n"
        "\nWhere the configuration gives each board its own identity ([Unit]: a serial number, a MAC\n"
        "address), the job record must be an SQLite database or a PostgreSQL server, whose pools hand out\n"
        "every value once. Where it asks for each board's label ([Unit] LabelPattern), --label gives the\n"
        "one board's; a gang or --loop reads one label per board from standard input, one line each, and\n"
        "the end of the input ends the loop. --find and --report-identities read the job record's\n"
        "database: a board by its label, serial or MAC with all its jobs, and each pool's values issued,\n"
        "spoiled and left.\n"
        "\n--report prints the first-pass figures of the job record's database (an SQLite .db or .sqlite\n"
        "file, or a postgresql:// server, whose outbox it forwards first): boards, passed, failed, yield,\n"
        "the time per board (median, 95th percentile), boards per hour and the failures by stage and\n"
        "status. --since and --until bound it (since included, until left out) by a date (2026-12-15; as\n"
        "--until, to its end), a time of the stations' clocks (2026-12-15T14:00, \"2026-12-15 14:00:30\")\n"
        "or a moment with its offset from UTC (2026-12-15T13:00Z, 2026-12-15T14:00+01:00). --by station,\n"
        "port, shift, image or day gives a group for each; [Config] Shifts=06:00 Early, 14:00 Late,\n"
        "22:00 Night names the shifts. It exits with 0 when the report is written, 2 on a wrong option or\n"
        "a job record that is no database, 1 when the database cannot be read.\n");
    return text;
}

// A number of seconds from 0 to MaxWaitSeconds: timers count in
// milliseconds, and a larger value would overflow them into a wait that
// never ends.
bool parseSeconds(const QCommandLineParser& parser, const QCommandLineOption& option, int* seconds,
                  QString* error)
{
    bool ok = false;
    // Read as 64 bits, so that a number beyond the range of an int is still compared with the
    // limit.
    const qlonglong value = parser.value(option).trimmed().toLongLong(&ok);
    // The limit in milliseconds is 86,400,000, which fits an int; 3,000,000 seconds would be
    // 3,000,000,000 and would not. On refusal *seconds is left alone, so the caller's default
    // survives.
    if (!ok || value < 0 || value > MaxWaitSeconds) {
        *error = QStringLiteral("--%1 takes a number of seconds from 0 to %2, not %3.")
                     .arg(option.names().constFirst())
                     .arg(MaxWaitSeconds)
                     .arg(quoted(parser.value(option)));
        return false;
    }
    *seconds = int(value);
    return true;
}

} // namespace

QString ArgumentEncodingRefusal(int argc, const char* const* argv)
{
    // Starts at 1 because argv[0] is the program's own name; the number in the message thus counts
    // the arguments as typed.
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        // A byte that is no valid text decodes to a replacement character, which encodes to other
        // bytes. In UTF-8 a lone E9, the Latin-1 é, comes back as EF BF BD, so the comparison
        // fails.
        if (QFile::encodeName(QFile::decodeName(bytes)) == bytes)
            continue;
        return QStringLiteral(
                   "Argument %1 (%2) is not valid text in this system's encoding (UTF-8), so a file "
                   "it names could not be used under its own name; rename the file.")
            .arg(i)
            .arg(quoted(FileError::displayName(QFile::decodeName(bytes))));
    }
    return QString();
}

std::optional<CliArguments> ParseCliArguments(const QStringList& arguments, QString* error, QString* helpText)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Downloads an image into a flash section of a set-top-box board, erases a section, or "
                       "dumps one into a file, over a serial port."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral(
            "COM name or device path; give it once per port to run the job on several ports at once."),
        QStringLiteral("PORT"));
    const QCommandLineOption mode(QStringLiteral("mode"), QStringLiteral("download, erase or dump."),
                                  QStringLiteral("MODE"));
    const QCommandLineOption section(
        QStringLiteral("section"), QStringLiteral("Flash section name or position."), QStringLiteral("NAME"));
    const QCommandLineOption file(QStringLiteral("file"),
                                  QStringLiteral("Image to download, or the file a dump is written to."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral(
            "Take the configuration from an executable that carries a block, or from an INI text."),
        QStringLiteral("PATH"));
    const QCommandLineOption bootWait(
        QStringLiteral("boot-wait"),
        QStringLiteral("Seconds to wait for the board's boot ROM before giving up, up to 86400 (0: wait "
                       "until Ctrl-C); default 60."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption silenceLimit(
        QStringLiteral("silence-limit"),
        QStringLiteral("Seconds the board may stay silent while the image is sent, erased or written, up to "
                       "86400 (0: no limit); default from the section size."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption jobLimit(
        QStringLiteral("job-limit"),
        QStringLiteral("Seconds a board's whole job may take from its first answer, up to 86400 (0: no "
                       "limit); default from the section size."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption compression(
        QStringLiteral("compression"),
        QStringLiteral("Compression of a download's image: best (fewer bytes on the line, slower to "
                       "prepare) or default; default from [Config] Compression."),
        QStringLiteral("best|default"));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral(
            "Write every event of the job to stdout as one JSON object per line (see the README)."));
    const QCommandLineOption showConfig(QStringLiteral("show-config"),
                                        QStringLiteral("Write the effective configuration text to stdout."));
    const QCommandLineOption listSections(
        QStringLiteral("list-sections"),
        QStringLiteral("List the flash sections: index, name, start, size."));
    const QCommandLineOption listPorts(QStringLiteral("list-ports"),
                                       QStringLiteral("List the serial ports and their devices."));
    parser.addOptions({help, port, mode, section, file, config, bootWait, silenceLimit, jobLimit, compression,
                       showConfig, listSections, listPorts});
    const QCommandLineOption verify(
        QStringLiteral("verify"),
        QStringLiteral("Read a download back and compare it before it completes (also [Config] Verify=1)."));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Record every job (per port): a file of JSON lines, an SQLite database (.db, .sqlite) "
                       "or a postgresql:// server (also [Config] JobRecord=...; see below)."),
        QStringLiteral("PATH|URL"));
    const QCommandLineOption forward(
        QStringLiteral("forward"),
        QStringLiteral("Forward the records that wait in this station's outbox to the server that --record "
                       "or [Config] JobRecord names, and exit: 0 when none wait any more, 1 when some do."));
    const QCommandLineOption forwardWait(
        QStringLiteral("forward-wait"),
        QStringLiteral("Seconds the end of a run (and --forward) goes on forwarding to the server while "
                       "nothing gets through, up to 86400; default 10."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption loop(
        QStringLiteral("loop"),
        QStringLiteral(
            "Keep every port working: after each board, wait for the next one and run the job again, "
            "until Ctrl-C or --units."));
    const QCommandLineOption units(
        QStringLiteral("units"),
        QStringLiteral("With --loop: end after this many boards across all ports (1 to 1000000)."),
        QStringLiteral("N"));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("Print the line's first-pass figures from the database that --record or [Config] "
                       "JobRecord names (an SQLite file or a postgresql:// server), and exit."));
    const QCommandLineOption since(QStringLiteral("since"),
                                   QStringLiteral("With --report: from this date or time on (see below)."),
                                   QStringLiteral("WHEN"));
    const QCommandLineOption until(QStringLiteral("until"),
                                   QStringLiteral("With --report: up to this date (its end) or time."),
                                   QStringLiteral("WHEN"));
    const QCommandLineOption by(
        QStringLiteral("by"),
        QStringLiteral("With --report: a group per station, port, shift, image or day."),
        QStringLiteral("GROUPING"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("With --report: table (default), csv, json or html."),
                                    QStringLiteral("FORMAT"));
    parser.addOptions({report, since, until, by, format});
    const QCommandLineOption label(
        QStringLiteral("label"),
        QStringLiteral("The board's label, where [Unit] LabelPattern asks for one (a single port without "
                       "--loop; otherwise each board's label comes from standard input)."),
        QStringLiteral("TEXT"));
    const QCommandLineOption find(
        QStringLiteral("find"),
        QStringLiteral("Find a board in the job record's database by its label, serial or MAC address and "
                       "list all its jobs (--json: as JSON), and exit."),
        QStringLiteral("TEXT"));
    const QCommandLineOption reportIdentities(
        QStringLiteral("report-identities"),
        QStringLiteral("List the job record's identity pools (values issued, spoiled, reserved and left) and "
                       "every spoiled value (--json: as JSON), and exit."));
    const QCommandLineOption imageSha256(
        QStringLiteral("image-sha256"),
        QStringLiteral("Print the SHA-256 of a file, as [Config] ImageSHA256 pins the one image a "
                       "configuration may download, and exit."),
        QStringLiteral("FILE"));
    parser.addOptions({label, find, reportIdentities, imageSha256});
    parser.addOption(json);
    parser.addOption(verify);
    parser.addOption(record);
    parser.addOption(forward);
    parser.addOption(forwardWait);
    parser.addOption(loop);
    parser.addOption(units);
    QList<QCommandLineOption> optionLists;
    for (const TargetOptionList& list : TargetOptionLists) {
        optionLists.append(QCommandLineOption(
            QLatin1String(list.cliOption), QStringLiteral("%1 (see below).").arg(QLatin1String(list.label)),
            QStringLiteral("VALUE")));
        parser.addOption(optionLists.back());
    }

    *helpText = parser.helpText() + valuesHelp();
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("Unexpected argument %1.").arg(quoted(parser.positionalArguments().first()));
        return std::nullopt;
    }
    if (parser.isSet(help)) {
        error->clear();
        return std::nullopt;
    }
    // Every option but --port takes one value: given twice, one of the two
    // would be dropped without a word.
    QList<QCommandLineOption> singleValued{mode,         section,  file,        config, bootWait,
                                           silenceLimit, jobLimit, compression, record, units};
    singleValued += optionLists;
    for (const QCommandLineOption& option : singleValued) {
        const QStringList values = parser.values(option);
        if (values.size() > 1) {
            QStringList shown;
            for (const QString& value : values)
                shown << quoted(value);
            *error = QStringLiteral("--%1 is given %2 times (%3); give it once.")
                         .arg(option.names().constFirst())
                         .arg(values.size())
                         .arg(shown.join(QLatin1String(", ")));
            return std::nullopt;
        }
    }

    CliArguments result;
    // The commands other than a job: at most one of them.
    const std::pair<const QCommandLineOption*, CliCommand> commands[] = {
        {&showConfig, CliCommand::ShowConfig},
        {&listSections, CliCommand::ListSections},
        {&listPorts, CliCommand::ListPorts},
        {&forward, CliCommand::Forward},
        {&report, CliCommand::Report},
        {&find, CliCommand::Find},
        {&reportIdentities, CliCommand::ReportIdentities},
        {&imageSha256, CliCommand::ImageSha256},
    };
    int given = 0;
    for (const auto& [option, command] : commands) {
        if (parser.isSet(*option)) {
            result.command = command;
            ++given;
        }
    }
    if (given > 1) {
        *error = QStringLiteral(
            "Give only one of --show-config, --list-sections, --list-ports, --forward, --report, --find, "
            "--report-identities and --image-sha256.");
        return std::nullopt;
    }
    for (const QCommandLineOption* option : {&since, &until, &by, &format}) {
        if (parser.isSet(*option) && !parser.isSet(report)) {
            *error = QStringLiteral("--%1 belongs to --report; give --report too.")
                         .arg(option->names().constFirst());
            return std::nullopt;
        }
    }
    result.since = parser.value(since);
    result.until = parser.value(until);
    result.by = parser.value(by);
    result.format = parser.value(format);
    result.find = parser.value(find);
    result.digestFile = parser.value(imageSha256);
    if (parser.isSet(find) && result.find.trimmed().isEmpty()) {
        *error = QStringLiteral("--find takes a label, a serial or a MAC address.");
        return std::nullopt;
    }

    result.configPath = parser.value(config);
    result.ports = parser.values(port);
    result.json = parser.isSet(json);
    result.verify = parser.isSet(verify);
    result.recordPath = parser.value(record);
    result.loop = parser.isSet(loop);
    if (parser.isSet(units)) {
        bool ok = false;
        const qlonglong value = parser.value(units).trimmed().toLongLong(&ok);
        if (!ok || value < 1 || value > MaxUnits) {
            *error = QStringLiteral("--units takes a number of boards from 1 to %1, not %2.")
                         .arg(MaxUnits)
                         .arg(quoted(parser.value(units)));
            return std::nullopt;
        }
        if (!result.loop) {
            *error = QStringLiteral("--units counts the boards of a loop; give --loop too.");
            return std::nullopt;
        }
        result.units = int(value);
    }
    result.label = parser.value(label);
    if (parser.isSet(label) && (result.loop || result.ports.size() > 1)) {
        *error =
            QStringLiteral("--label names the one board of a single port's job; a gang or --loop reads each "
                           "board's label from standard input.");
        return std::nullopt;
    }
    if (parser.isSet(label) && result.label.isEmpty()) {
        *error = QStringLiteral("--label takes the board's label.");
        return std::nullopt;
    }
    result.mode = parser.value(mode);
    result.section = parser.value(section);
    result.file = parser.value(file);
    for (const TargetOptionList& list : TargetOptionLists)
        result.targetOptions[std::size_t(list.id)] = parser.value(optionLists[qsizetype(list.id)]);
    if (parser.isSet(bootWait) && !parseSeconds(parser, bootWait, &result.bootWaitSeconds, error))
        return std::nullopt;
    if (parser.isSet(silenceLimit) && !parseSeconds(parser, silenceLimit, &result.silenceLimitSeconds, error))
        return std::nullopt;
    if (parser.isSet(forwardWait) && !parseSeconds(parser, forwardWait, &result.forwardWaitSeconds, error))
        return std::nullopt;
    if (parser.isSet(jobLimit) && !parseSeconds(parser, jobLimit, &result.jobLimitSeconds, error))
        return std::nullopt;
    if (parser.isSet(compression)) {
        const QString value = parser.value(compression);
        result.compression = value.isEmpty() ? std::nullopt : ParseImageCompression(value);
        if (!result.compression) {
            *error = QStringLiteral("--compression takes %1, not %2.")
                         .arg(ImageCompressionChoices(), quoted(value));
            return std::nullopt;
        }
    }
    return result;
}

JobChoices CliChoices(const CliArguments& arguments, const QString& configuredProgram)
{
    JobChoices choices;
    choices.face = PlanFace::CommandLine;
    choices.ports = arguments.ports;
    choices.mode = arguments.mode;
    choices.section = arguments.section;
    choices.file = arguments.file;
    choices.targetOptions = arguments.targetOptions;
    choices.verify = arguments.verify;
    choices.compression = arguments.compression;
    choices.recordPath = arguments.recordPath;
    choices.configuredProgram = configuredProgram;
    choices.bootWaitSeconds = arguments.bootWaitSeconds;
    // The read-back waits for the board's boot ROM as long as the job's
    // start does; 0 waits until Ctrl-C there too.
    choices.readBackWaitSeconds = arguments.bootWaitSeconds;
    choices.silenceLimitSeconds = arguments.silenceLimitSeconds;
    choices.jobLimitSeconds = arguments.jobLimitSeconds;
    choices.loop = arguments.loop;
    choices.units = arguments.units;
    choices.watch = JobPlan::Watch::Unattended;
    choices.label = arguments.label;
    return choices;
}
