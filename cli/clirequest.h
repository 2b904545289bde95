#pragma once

#include "config/configmodel.h"
#include "console/exitcodes.h"
#include "console/gzipmember.h"
#include "options/optionlists.h"
#include "options/targetparams.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

class QCommandLineParser;

// The exit codes are ExitCode (console/exitcodes.h). The exit code of a
// gang: 0 when every port completed, otherwise the most serious code among
// the ports, in this order: 130 cancelled, 1 failed, 5 not verified, 4 timed
// out, 3 port. An unknown code counts as a failure.
int GangExitCode(const std::vector<int>& portExitCodes);

enum class CliCommand { Job, ShowConfig, ListSections, ListPorts };

// What the command line asks for, before it is checked against the
// configuration: option values are still the texts the operator typed.
struct CliArguments
{
    CliCommand command = CliCommand::Job;
    QString configPath; // empty: the block appended to this program
    QStringList ports;  // --port, as often as given; empty: the saved choice
    QString mode;
    QString section;
    QString file;
    // The six target options as typed, indexed by TargetOption; empty when
    // not given.
    std::array<QString, 6> targetOptions;
    int bootWaitSeconds = 60;
    // -1: from the section (UnwatchedSilenceSeconds); 0: no limit.
    int silenceLimitSeconds = -1;
    // --compression; nothing: from the configuration.
    std::optional<ImageCompression> compression;
    bool json = false;   // --json: the job's events on stdout
    bool verify = false; // --verify: read a download back (also [Config] "Verify=1")
    QString recordPath;  // --record: the job record file (else [Config] "JobRecord")
};

// The largest value of --boot-wait and --silence-limit: a day.
inline constexpr int MaxWaitSeconds = 86400;

// Arguments reach the program as the system's bytes; file names among them
// must come through the decoding to text unchanged, or the program would
// read, write or report another name (a name in Latin-1 bytes is not UTF-8
// text). Returns the refusal for the first argument that does not, empty
// when every one does.
QString ArgumentEncodingRefusal(int argc, const char* const* argv);

// Reads the command line. On a usage error returns nullopt and sets *error.
std::optional<CliArguments> ParseCliArguments(const QStringList& arguments, QString* error,
                                              QString* helpText);

// The text in --file that a dump on several ports replaces with each
// port's name, so that every port's bytes go to a file of their own.
inline constexpr char PortPlaceholder[] = "{port}";

// One port of a job.
struct PortPlan
{
    unsigned portNumber = 0;
    QString portName; // as the engine knows it, e.g. COM3
    QString label;    // as the operator gave it: COM3 or a device path
    QString device;   // what stands behind it
    QString file;     // the download's image, or this port's dump file
};

// A job, resolved: the record to send, the ports and the files.
struct JobPlan
{
    TargetParams params;
    TargetOptionPositions optionPositions;
    WorkMode mode = WorkMode::Download;
    // Every port runs the same job; one for the window's kind of job, more
    // for a gang.
    std::vector<PortPlan> ports;
    SegmentInfo section;
    QString file; // as given, {port} not yet replaced
    int initTimeMs = 500;
    // A download is read back and compared before it completes.
    bool verify = false;
    // The file that each port's job appends its record line to; empty: none.
    QString recordPath;
    int bootWaitSeconds = 60;
    // Seconds without any report in the stages the watchdog leaves alone;
    // 0: no limit.
    int silenceLimitSeconds = 0;
    ImageCompression compression = ImageCompression::Default; // of a download's image
};

// The name of a port inside a file name ({port}): a COM name as it is; a
// device path without /dev/ (and without the folder of a stable
// /dev/serial/by-id or by-path name), with '_' for every other '/'.
QString PortFileToken(const QString& label);

// Turns the arguments into a job as the window's lists would: an option not
// given comes from the configuration and the profile store; an option that
// the configuration pins may not be given otherwise. On a wrong name,
// position or combination returns nullopt and sets *error to a sentence for
// the operator.
std::optional<JobPlan> ResolveJob(const CliArguments& arguments, const ConfigModel& config, QString* error);
