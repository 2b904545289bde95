#include "station/jobplanner.h"

#include "image/downloadimage.h"
#include "image/dumptarget.h"
#include "image/unitidentity.h"
#include "job/timeoutrules.h"
#include "options/optioncatalog.h"
#include "options/optionlists.h"
#include "platform/fileerror.h"
#include "platform/portdirectory.h"
#include "station/gangports.h"
#include "station/portlist.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <span>

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A position typed as a decimal number, or nullopt.
std::optional<int> positionOf(const QString& value)
{
    bool ok = false;
    const int position = value.toInt(&ok);
    return ok ? std::optional<int>(position) : std::nullopt;
}

// The position of value in a list: its display text (case aside) or its
// position as a number.
std::optional<int> resolveEntry(const QStringList& entries, const QString& value)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (QString::compare(entries[i], value, Qt::CaseInsensitive) == 0)
            return i;
    }
    const std::optional<int> position = positionOf(value);
    if (position && *position >= 0 && *position < entries.size())
        return position;
    return std::nullopt;
}

QStringList toStringList(std::span<const std::string_view> entries)
{
    QStringList list;
    for (std::string_view entry : entries)
        list << QString::fromLatin1(entry.data(), qsizetype(entry.size()));
    return list;
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool resolveMode(const JobChoices& choices, const ConfigModel& config, JobPlan* plan, QString* error)
{
    const QStringList words = toStringList(WorkModeTexts);
    std::optional<int> given;
    if (!choices.mode.isEmpty()) {
        given = resolveEntry(words, choices.mode);
        if (!given)
            return fail(
                error,
                QStringLiteral("Unknown mode %1; use download, erase or dump.").arg(quoted(choices.mode)));
    }
    const int setting = config.workModeSetting();
    if (IsWorkModePinned(setting)) {
        if (setting < 0 || setting >= words.size())
            return fail(
                error,
                QStringLiteral("The configuration sets WorkMode=%1, which is not a mode.").arg(setting));
        if (given && *given != setting)
            return fail(error,
                        QStringLiteral("The configuration fixes the mode to %1; --mode %2 cannot be used.")
                            .arg(words[setting].toLower(), choices.mode));
        given = setting;
    }
    if (!given)
        return fail(error, choices.face == PlanFace::Window
                               ? QStringLiteral("Choose a mode in the Mode list.")
                               : QStringLiteral("Choose a mode with --mode download, erase or dump."));
    plan->mode = static_cast<WorkMode>(*given);
    return true;
}

bool resolveSection(const JobChoices& choices, const ConfigModel& config, JobPlan* plan, QString* error)
{
    const std::vector<SegmentInfo> table = config.LoadSegmentTable();
    if (table.empty())
        return fail(error, QStringLiteral("The configuration has no flash sections."));
    QStringList names;
    for (const SegmentInfo& entry : table)
        names << entry.name;

    std::optional<int> given = choices.sectionPosition;
    if (given && (*given < 0 || *given >= names.size()))
        given.reset();
    if (!given && !choices.section.isEmpty()) {
        given = resolveEntry(names, choices.section);
        if (!given)
            return fail(error, QStringLiteral("Unknown section %1; --list-sections shows the sections.")
                                   .arg(quoted(choices.section)));
    }
    const int setting = config.sectionSetting();
    if (IsSectionPinned(setting, int(table.size()))) {
        if (given && *given != setting)
            return fail(error, QStringLiteral(
                                   "The configuration fixes the section to %1; --section %2 cannot be used.")
                                   .arg(quoted(names[setting]), choices.section));
        given = setting;
    }
    if (!given)
        return fail(error,
                    choices.face == PlanFace::Window
                        ? QStringLiteral("Choose a section in the Section list.")
                        : QStringLiteral("Choose a section with --section; --list-sections shows them."));
    plan->section = table[std::size_t(*given)];
    return true;
}

bool resolveTargetOptions(const JobChoices& choices, const ConfigModel& config, JobPlan* plan, QString* error)
{
    const TargetOptionPositions configured = ReadTargetOptionSettings(config);
    TargetOptionPositions positions;
    for (const TargetOptionList& list : TargetOptionLists) {
        const QString& value = choices.targetOptions[std::size_t(list.id)];
        if (value.isEmpty()) {
            const int position = configured[list.id];
            if (!IsInList(list.id, position))
                return fail(error, QStringLiteral("%1; give --%2.")
                                       .arg(PositionOutsideListText(list.id, position),
                                            QLatin1String(list.cliOption)));
            positions[list.id] = position;
            continue;
        }
        const std::optional<int> position = resolveEntry(toStringList(list.entries), value);
        if (!position)
            return fail(error, QStringLiteral("Unknown %1 %2; --help lists the values.")
                                   .arg(QLatin1String(list.label), quoted(value)));
        if (config.etcOptionsDisabled() && *position != configured[list.id])
            return fail(error, QStringLiteral("The configuration fixes the target options (DisableEtcOpt); "
                                              "--%1 cannot change them.")
                                   .arg(QLatin1String(list.cliOption)));
        positions[list.id] = *position;
    }
    ApplyTargetOptions(positions, &plan->params);
    plan->optionPositions = positions;
    return true;
}

// A port given as a COM name or as a device path (a stable
// /dev/serial/by-id name among them); the saved choice when none is given.
bool resolvePort(QString port, const ConfigModel& config, const JobChoices& choices, PortPlan* plan,
                 QString* error)
{
    if (port.isEmpty()) {
        const QStringList names = SortedPortNames(EnumSerialPorts());
        const int saved = config.ReadConfigValue(QStringLiteral("Config"), QStringLiteral("COM"), 0);
        if (saved < 0 || saved >= names.size())
            return fail(error,
                        QStringLiteral("Choose a port with --port; the saved position %1 is not in the list "
                                       "of ports (--list-ports).")
                            .arg(saved));
        port = names[saved];
    }

    if (!IsPortName(port))
        return fail(error,
                    choices.face == PlanFace::Window
                        ? QStringLiteral("Choose a port in the Serial Port list.")
                        : QStringLiteral("--port takes a COM name such as COM3 or a device path, not %1.")
                              .arg(quoted(port)));
    if (!ResolvePortName(port, plan, error))
        return false;
    // A loop waits for a port that is not there yet, as for one that goes
    // and comes back; the window opens the port to find out, and says why it
    // did not open.
    if (plan->device.isEmpty() && !choices.loop && choices.face == PlanFace::CommandLine)
        return fail(error,
                    QStringLiteral("COM%1 has no device on this machine; --list-ports shows the ports.")
                        .arg(plan->portNumber));
    return true;
}

// The file a path leads to, links followed where they exist, so that two
// names of one device or one file are seen as one.
QString sameFileKey(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool resolvePorts(const JobChoices& choices, const ConfigModel& config, JobPlan* plan, QString* error)
{
    // The window's single port is the choice of its Serial Port list, asked
    // for in that list's words; a gang's list and every --port follow the
    // gang's rules.
    const bool windowsSinglePort = choices.face == PlanFace::Window && choices.ports.size() == 1;
    if (windowsSinglePort && !IsPortName(choices.ports.front()))
        return fail(error, QStringLiteral("Choose a port in the Serial Port list."));
    if (!choices.ports.isEmpty() && !windowsSinglePort) {
        const QString fault =
            CheckGangPorts(choices.ports, choices.face == PlanFace::Window ? GangPortsSource::Configuration
                                                                           : GangPortsSource::CommandLine);
        if (!fault.isEmpty())
            return fail(error, fault);
    }
    const QStringList given = choices.ports.isEmpty() ? QStringList{QString()} : choices.ports;
    QMap<QString, QString> devices; // device -> the port that named it first
    for (const QString& port : given) {
        PortPlan portPlan;
        if (!resolvePort(port, config, choices, &portPlan, error))
            return false;
        // Two jobs on one line would garble both.
        if (portPlan.device.isEmpty()) {
            plan->ports.push_back(portPlan);
            continue;
        }
        const QString key = sameFileKey(portPlan.device);
        if (devices.contains(key))
            return fail(error, QStringLiteral("%1 and %2 are the same port (%3); give each port once.")
                                   .arg(devices.value(key), portPlan.label, portPlan.device));
        devices.insert(key, portPlan.label);
        plan->ports.push_back(portPlan);
    }
    return true;
}

// --compression wins over the configuration's "Compression", as --chip
// does over "ChipType"; only a download reads either.
bool resolveCompression(const JobChoices& choices, const ConfigModel& config, JobPlan* plan, QString* error)
{
    if (choices.compression) {
        plan->compression = *choices.compression;
        return true;
    }
    if (plan->mode != WorkMode::Download)
        return true;
    const std::optional<ImageCompression> configured = ConfiguredCompression(config, error);
    if (configured)
        plan->compression = *configured;
    return configured.has_value();
}

bool resolveFile(const JobChoices& choices, JobPlan* plan, QString* error)
{
    plan->file = choices.file;
    // On the command line {port} in --file names each port's dump; a file
    // that the window's dialog chose is only a name.
    const bool commandLine = choices.face == PlanFace::CommandLine;
    const bool placeholder = commandLine && plan->file.contains(QLatin1String(PortPlaceholder));
    switch (plan->mode) {
    case WorkMode::Download:
        if (plan->file.isEmpty())
            return fail(error, QStringLiteral("Please choose to download files!"));
        if (placeholder)
            return fail(error, QStringLiteral("--file takes %1 only for a dump; a download sends the same "
                                              "image to every port.")
                                   .arg(QLatin1String(PortPlaceholder)));
        break;
    case WorkMode::Dump:
        if (plan->file.isEmpty())
            return fail(error, QStringLiteral("Please choose to dump files!"));
        if (choices.loop)
            return fail(error, QStringLiteral("%1 runs downloads and erases; a dump of board after board "
                                              "would write over the last board's file.")
                                   .arg(commandLine ? QStringLiteral("--loop") : QStringLiteral("Repeat")));
        if (commandLine && !placeholder && choices.ports.size() > 1)
            return fail(error, QStringLiteral("A dump on several ports needs %1 in --file, so that each "
                                              "port's bytes go to a file of their own.")
                                   .arg(QLatin1String(PortPlaceholder)));
        break;
    case WorkMode::Erase: break;
    }
    return true;
}

// Each port's file: a dump's with {port} replaced by the port's name.
bool assignPortFiles(PlanFace face, JobPlan* plan, QString* error)
{
    const bool commandLine = face == PlanFace::CommandLine;
    QMap<QString, QString> files; // dump file -> its port
    for (PortPlan& port : plan->ports) {
        port.file = plan->file;
        if (plan->mode != WorkMode::Dump)
            continue;
        // Each port of a gang dumps into a file of its own: {port} in the
        // name replaced by the port's, or the port's put before the suffix.
        // A single port's file is as given, unless it names {port}.
        if (plan->ports.size() > 1 || (commandLine && plan->file.contains(QLatin1String(PortPlaceholder))))
            port.file = PortFileName(plan->file, port.label);
        const QString refusal = CheckDumpTarget(port.file);
        if (!refusal.isEmpty())
            return fail(error, refusal);
        const QString key = sameFileKey(port.file);
        if (files.contains(key))
            return fail(error, QStringLiteral("The dumps of %1 and %2 would both go to %3.")
                                   .arg(files.value(key), port.label, port.file));
        files.insert(key, port.label);
    }
    return true;
}

// The one check of a download's file before anything starts (it is a
// regular file that holds bytes, exactly as many as its size says, and fits
// the section); what it found (a whole flash image or not, the length to
// take) goes into the plan. The command line names the file and both
// lengths of one too long for the section.
bool checkDownloadFile(PlanFace face, JobPlan* plan, QString* error)
{
    if (plan->mode != WorkMode::Download)
        return true;
    const DownloadFileCheck check = CheckDownloadFile(plan->file, plan->section.start, plan->section.size);
    if (check.verdict == DownloadFileVerdict::Accepted) {
        plan->wholeImage = check.wholeImage;
        plan->checkedLength = check.length;
        return true;
    }
    if (check.verdict != DownloadFileVerdict::TooLong || face == PlanFace::Window)
        return fail(error, check.message);
    return fail(error, QStringLiteral("%1 %2 is %3 bytes long; section \"%4\" holds %5 bytes.")
                           .arg(check.message, FileError::displayName(plan->file))
                           .arg(check.length)
                           .arg(plan->section.name)
                           .arg(plan->section.size));
}

// How many bytes of the section a download writes: its file's, or what a
// whole flash image holds of the section.
std::int64_t writtenLength(const JobPlan& plan)
{
    if (plan.wholeImage)
        return SectionOfWholeImage(plan.checkedLength, plan.section.start, plan.section.size).digest.length;
    return plan.checkedLength;
}

// A download writes each board's identity where the configuration's [Unit]
// says, and may send only the image it pins; both are checked before
// anything starts, as is the label given with the job. Erases and dumps
// write no image; a dump asks for no label.
bool resolveUnit(const JobChoices& choices, const ConfigModel& config, JobPlan* plan, QString* error)
{
    std::optional<UnitSettings> settings = ReadUnitSettings(config, error);
    if (!settings)
        return false;
    const std::optional<QString> pinned = PinnedImageDigest(config, error);
    if (!pinned)
        return false;
    const bool download = plan->mode == WorkMode::Download;
    if (download) {
        const QString refusal = CheckApprovedImage(plan->file, *pinned);
        if (!refusal.isEmpty())
            return fail(error, refusal);
    } else {
        settings->serial.reset();
        settings->mac = false;
    }
    if (plan->mode == WorkMode::Dump)
        settings->labelPattern.reset();
    if (!choices.label.isEmpty()) {
        if (!settings->asksForLabels())
            return fail(error,
                        QStringLiteral("The configuration asks for no board labels ([Unit] LabelPattern), "
                                       "so --label cannot be used."));
        const QString refusal = CheckLabel(*settings, choices.label);
        if (!refusal.isEmpty())
            return fail(error, refusal);
        plan->label = choices.label;
    }
    if (!settings->givesIdentities() && !settings->asksForLabels())
        return true;
    if (settings->givesIdentities()) {
        QString placement = CheckIdentityPlacement(*settings, plan->section.start, plan->section.size);
        if (placement.isEmpty())
            placement =
                CheckIdentityPlacement(*settings, plan->section.start, std::uint32_t(writtenLength(*plan)),
                                       IdentityBounds::WrittenBytes);
        if (!placement.isEmpty())
            return fail(error, placement);
    }
    plan->unit = std::move(settings);
    return true;
}

} // namespace

std::optional<JobPlan> PlanJob(const JobChoices& choices, const ConfigModel& config, QString* error)
{
    JobPlan plan;
    if (!resolveMode(choices, config, &plan, error) || !resolveSection(choices, config, &plan, error) ||
        !resolveTargetOptions(choices, config, &plan, error) || !resolveFile(choices, &plan, error) ||
        !resolveCompression(choices, config, &plan, error) || !resolvePorts(choices, config, &plan, error) ||
        !assignPortFiles(choices.face, &plan, error) || !checkDownloadFile(choices.face, &plan, error) ||
        !resolveUnit(choices, config, &plan, error))
        return std::nullopt;

    plan.params.workMode = static_cast<std::uint8_t>(plan.mode);
    plan.params.sectionStart = plan.section.start;
    plan.params.sectionSize = plan.section.size;
    ApplyProtectedRange(config, &plan.params);
    plan.initTimeMs = config.initTimeMs();
    // A production line may pin the read-back in the configuration, as the
    // window reads it; --verify asks for it without one.
    plan.verify =
        choices.verify || config.ReadConfigValue(QStringLiteral("Config"), QStringLiteral("Verify"), 0) != 0;
    plan.bootWaitSeconds = choices.bootWaitSeconds;
    plan.readBackWaitSeconds = choices.readBackWaitSeconds;
    plan.loop = choices.loop;
    plan.units = choices.units;
    plan.silenceLimitSeconds = choices.silenceLimitSeconds >= 0 ? choices.silenceLimitSeconds
                                                                : UnwatchedSilenceSeconds(plan.section.size);
    plan.jobLimitSeconds =
        choices.jobLimitSeconds >= 0 ? choices.jobLimitSeconds : JobLimitSeconds(plan.section.size);
    plan.watch = choices.watch;
    // A relative "JobRecord" counts from the configured program's folder,
    // and stays in it.
    plan.recordPath =
        choices.recordPath.isEmpty()
            ? config.jobRecordPath(QFileInfo(choices.configuredProgram).absolutePath(), &plan.recordRefusal)
            : choices.recordPath;
    return plan;
}
