#pragma once

#include "cli/exitcodes.h"
#include "config/configmodel.h"
#include "engine/protocol/targetparams.h"
#include "image/gzipmember.h"
#include "options/optionlists.h"
#include "station/jobplanner.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

class QCommandLineParser;

enum class CliCommand {
    Job,
    ShowConfig,
    ListSections,
    ListPorts,
    Forward,
    Report,           // --report: the line's first-pass figures
    Find,             // --find: a board by its label, serial or MAC address
    ReportIdentities, // --report-identities: the identity pools' figures
    ImageSha256,      // --image-sha256: the digest that [Config] ImageSHA256 pins
};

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
    // -1: from the section (JobLimitSeconds); 0: no limit.
    int jobLimitSeconds = -1;
    // --compression; nothing: from the configuration.
    std::optional<ImageCompression> compression;
    bool json = false;   // --json: the job's events on stdout
    bool verify = false; // --verify: read a download back (also [Config] "Verify=1")
    QString recordPath;  // --record: where the job records go (else [Config] "JobRecord")
    // --forward-wait: how long the end of a run (and --forward) keeps
    // forwarding to a server without progress before it leaves the rest in
    // the outbox.
    int forwardWaitSeconds = 10;
    bool loop = false; // --loop: every port works on, board after board
    int units = 0;     // --units: the loop ends after this many boards; 0: at Ctrl-C
    // --report's --since, --until, --by and --format as typed (checked by the
    // report command, cli/reportcommand.h); empty when not given.
    QString since;
    QString until;
    QString by;
    QString format;
    // --label: the one board's label; empty: each board's label is read
    // from standard input where the configuration asks for labels.
    QString label;
    // The text --find looks for, the file --image-sha256 reads.
    QString find;
    QString digestFile;
};

// The largest value of --units.
inline constexpr int MaxUnits = 1000000;

// The largest value of --boot-wait, --silence-limit and --job-limit: a day.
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

// The arguments' job as the planner takes it (station/jobplanner.h):
// configuredProgram is the executable or INI text whose configuration the
// job runs on.
JobChoices CliChoices(const CliArguments& arguments, const QString& configuredProgram);
