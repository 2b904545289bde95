// quorvell-cli: the headless front end for scripted production use. It runs
// the same engine, configuration and image preparation as the window.

#include "cli/clijob.h"
#include "cli/clirequest.h"
#include "cli/clirun.h"
#include "cli/identitycommands.h"
#include "cli/jsonevents.h"
#include "cli/progressprinter.h"
#include "cli/reportcommand.h"
#include "cli/stdinlabels.h"
#include "cli/summary.h"
#include "config/configload.h"
#include "config/workingfiles.h"
#include "platform/brokenpipe.h"
#include "platform/directorytree.h"
#include "platform/fileerror.h"
#include "platform/interrupt.h"
#include "platform/portdirectory.h"
#include "platform/processend.h"
#include "platform/tempdir.h"
#include "platform/terminal.h"
#include "records/lineidentities.h"
#include "records/recordstore.h"
#include "station/boardlabels.h"
#include "station/portlist.h"
#include "station/station.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int usageError(const QString& text)
{
    std::fprintf(stderr, "quorvell-cli: %s\n", TerminalBytes(text).constData());
    return ExitUsage;
}

// A failure of this machine rather than of the command line.
int hostError(const QString& text)
{
    std::fprintf(stderr, "quorvell-cli: %s\n", TerminalBytes(text).constData());
    return ExitJobFailed;
}

void writeOut(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

// As the configuration writes addresses: eight upper-case digits.
QString hex8(std::uint32_t value)
{
    return QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// One row of a listing: the fields joined by tabs, each with its control
// characters written as \xNN (a section name or a device path comes from
// outside, and must not reach the terminal as an escape sequence).
QByteArray listingRow(const QStringList& fields)
{
    QStringList shown;
    for (const QString& field : fields)
        shown << FileError::escapedControls(field);
    return Terminal::Encoded(shown.join(QLatin1Char('\t')) + QLatin1Char('\n'));
}

// The configuration text byte for byte as the file holds it (in whatever
// code page), but for its control characters: tabs and line ends (LF, CR
// LF) stay, every other one is written as \xNN, C1 controls in their UTF-8
// form too, so that the text cannot move the cursor or talk to the
// terminal.
QByteArray shownText(const QByteArray& text)
{
    QByteArray shown;
    shown.reserve(text.size());
    const auto escape = [&shown](unsigned code) {
        shown += "\\x" + QByteArray::number(code, 16).rightJustified(2, '0').toUpper();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (byte == '\t' || byte == '\n' || (byte == '\r' && next == '\n')) {
            shown += char(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape(next);
            ++i;
        } else {
            shown += char(byte);
        }
    }
    return shown;
}

int listSections(const ConfigModel& config)
{
    const std::vector<SegmentInfo> table = config.LoadSegmentTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SegmentInfo& entry = table[i];
        writeOut(listingRow({QString::number(i), entry.name, QStringLiteral("0x") + hex8(entry.start),
                             QStringLiteral("0x") + hex8(entry.size)}));
    }
    return ExitSuccess;
}

int listPorts()
{
    for (const QString& name : SortedPortNames(EnumSerialPorts()))
        writeOut(listingRow({name, PortDirectory::devicePath(PortDirectory::numberFromName(name))}));
    return ExitSuccess;
}

// The job record that a command reads: --record, else [Config] JobRecord.
QString recordTargetOf(const CliArguments& arguments, const ConfigModel& config, const QString& configured)
{
    return arguments.recordPath.isEmpty() ? config.jobRecordPath(QFileInfo(configured).absolutePath())
                                          : arguments.recordPath;
}

// --forward: the records that wait in the outbox for the configured server.
int forwardOutbox(const CliArguments& arguments, const ConfigModel& config, const QString& configured)
{
    const QString target = recordTargetOf(arguments, config, configured);
    if (target.isEmpty())
        return usageError(QStringLiteral("--forward sends the outbox to a server: give --record "
                                         "postgresql://... or [Config] JobRecord."));
    QString error;
    std::unique_ptr<RecordStore> store = RecordStore::open(target, StationIdentityOf(config), &error);
    if (!store)
        return usageError(error);
    if (!store->forwardsToServer())
        return usageError(QStringLiteral("--forward sends the outbox to a server, and the job record %1 is "
                                         "none (give --record postgresql://... or [Config] JobRecord).")
                              .arg(QLatin1Char('"') + target + QLatin1Char('"')));
    if (store->finishForwarding(arguments.forwardWaitSeconds * 1000)) {
        writeOut(Terminal::Encoded(QStringLiteral("No record waits for %1.\n").arg(target)));
        return ExitSuccess;
    }
    std::fprintf(stderr, "quorvell-cli: %s\n", TerminalBytes(WaitingRecordsText(*store)).constData());
    return ExitJobFailed;
}

int runCli(int argc, char* argv[])
{
    Terminal::PrepareTextOutput();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvell-cli"));
    // A script that stops reading the output (the event stream) must not end
    // a job half-way: writes to it fail instead, and the stream ends.
    IgnoreBrokenPipe();

    QString error = ArgumentEncodingRefusal(argc, argv);
    if (!error.isEmpty())
        return usageError(error);
    QString help;
    const std::optional<CliArguments> arguments = ParseCliArguments(app.arguments(), &error, &help);
    if (!arguments) {
        if (!error.isEmpty())
            return usageError(error + QStringLiteral(" (--help lists the options)"));
        writeOut(Terminal::Encoded(help));
        return ExitSuccess;
    }
    if (arguments->command == CliCommand::ListPorts)
        return listPorts();

    // Ctrl-C asks the running jobs to cancel; a second one ends at once.
    // Either way the run's working directory goes with the run.
    Interrupt::InstallHandler(ExitCancelled);
    // Each run works in a directory of its own below the private one, so
    // that several boards on one machine can be served at the same time.
    const QString privateDir = PrivateTempDir(&error);
    if (privateDir.isEmpty())
        return hostError(error);
    QTemporaryDir runDir(privateDir + QStringLiteral("cli-XXXXXX"));
    runDir.setAutoRemove(false); // removed below, never through a link
    if (!runDir.isValid())
        return hostError(QStringLiteral("The working directory %1 cannot be created: %2.")
                             .arg(FileError::displayName(runDir.path()), runDir.errorString()));
    const QString workDir = runDir.path() + QLatin1Char('/');
    Interrupt::RemoveAtImmediateExit(workDir);
    const auto removeWorkDir = qScopeGuard([&workDir] { DeleteDirectoryTree(workDir); });
    WorkingFiles::createWorkingDirectories(workDir);

    // The block appended to this program, or with --config the block of
    // another configured executable or an INI text.
    const LoadedConfig config =
        arguments->configPath.isEmpty()
            ? LoadConfiguration(QCoreApplication::applicationFilePath(), WorkingFiles::iniPath(workDir),
                                ConfigFileKind::Executable)
            : LoadConfiguration(arguments->configPath, WorkingFiles::iniPath(workDir),
                                ConfigFileKind::ExecutableOrIniText);
    if (!config.ok)
        return usageError(config.error);
    // The built-in text stands in for a damaged block only so that the
    // window can show it; nothing runs on it, not even a listing that a
    // script could take for the configured one.
    if (!config.damage.isEmpty())
        return usageError(config.damage);

    const QString configured =
        arguments->configPath.isEmpty() ? QCoreApplication::applicationFilePath() : arguments->configPath;
    switch (arguments->command) {
    case CliCommand::ShowConfig: writeOut(shownText(config.text)); return ExitSuccess;
    case CliCommand::ListSections: return listSections(config.model);
    case CliCommand::Forward: return forwardOutbox(*arguments, config.model, configured);
    case CliCommand::Report: return RunReport(*arguments, config.model, configured);
    case CliCommand::Find:
    case CliCommand::ReportIdentities:
        return RunIdentityCommand(*arguments, recordTargetOf(*arguments, config.model, configured));
    case CliCommand::ImageSha256: return PrintImageSha256(arguments->digestFile);
    case CliCommand::ListPorts:
    case CliCommand::Job: break;
    }

    const std::optional<JobPlan> plan = PlanJob(CliChoices(*arguments, configured), config.model, &error);
    if (!plan)
        return usageError(error);
    // Where the records go, refused before anything starts when it cannot
    // take them. A configured path that leads out of its folder is never
    // opened: every job tells that its record was not written.
    std::unique_ptr<RecordStore> records;
    if (!plan->recordPath.isEmpty() && plan->recordRefusal.isEmpty()) {
        records = RecordStore::open(plan->recordPath, StationIdentityOf(config.model), &error);
        if (!records)
            return usageError(error);
    }

    // Each board's identity comes from the line's database, opened before
    // any port: a record that cannot hand out identities, a database that
    // cannot be reached, a range that is used up are refused here.
    std::unique_ptr<LineIdentities> identities;
    if (plan->givesIdentities() && !plan->recordRefusal.isEmpty())
        return usageError(plan->recordRefusal);
    if (plan->givesIdentities()) {
        QString notice;
        identities = LineIdentities::open(*plan->unit, plan->recordPath, StationIdentityOf(config.model),
                                          &notice, &error);
        if (!identities)
            return usageError(error);
        if (!notice.isEmpty())
            std::fprintf(stderr, "quorvell-cli: %s\n", TerminalBytes(notice).constData());
    }
    QStringList labels;
    for (const PortPlan& port : plan->ports)
        labels << port.label;
    ProgressPrinter printer(stderr, Terminal::PrepareLiveOutput(stderr), labels);
    std::optional<JsonEvents> events;
    if (arguments->json)
        events.emplace(stdout);
    // Each board's label: the one --label gives, or one line of standard
    // input per board.
    std::unique_ptr<BoardLabels> boardLabels;
    std::unique_ptr<StdinLabels> input;
    if (plan->asksForLabels()) {
        boardLabels = std::make_unique<BoardLabels>(*plan->unit);
        if (!plan->label.isEmpty()) {
            boardLabels->offer(plan->label);
            boardLabels->end();
        } else {
            input = std::make_unique<StdinLabels>(*boardLabels, [&printer, &events](const QString& refusal) {
                printer.message(QStringLiteral("Label refused: %1").arg(refusal));
                if (events)
                    events->write(QString(), QStringLiteral("labelRefused"),
                                  {{QStringLiteral("text"), refusal}});
            });
        }
    }
    CliRun run(*plan, workDir + QLatin1String(StationDirectory), printer, events ? &*events : nullptr,
               {records.get(), arguments->forwardWaitSeconds * 1000, identities.get(), boardLabels.get()});
    return run.run();
}

} // namespace

int main(int argc, char* argv[])
{
    return EndProcess(runCli(argc, argv));
}
