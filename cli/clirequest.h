#pragma once

#include "config/configmodel.h"
#include "console/exitcodes.h"
#include "console/gzipmember.h"
#include "options/targetparams.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class QCommandLineParser;


enum class CliCommand { Job, ShowConfig, ListSections, ListPorts };

// What the command line asks for, before it is checked against the
// configuration: option values are still the texts the operator typed.
struct CliArguments
{
    CliCommand command = CliCommand::Job;
    QString configPath; // empty: the block appended to this program
    QString port;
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
};

// The largest value of --boot-wait and --silence-limit: a day.
inline constexpr int MaxWaitSeconds = 86400;

// Reads the command line. On a usage error returns nullopt and sets *error.
std::optional<CliArguments> ParseCliArguments(const QStringList& arguments, QString* error,
                                              QString* helpText);

// A job, resolved: the record to send, the port and the files.
struct JobPlan
{
    TargetParams params;
    WorkMode mode = WorkMode::Download;
    unsigned portNumber = 0;
    QString portName; // as the operator knows it, e.g. COM3
    QString device;   // what stands behind it
    SegmentInfo section;
    QString file;
    int initTimeMs = 500;
    int bootWaitSeconds = 60;
    // Seconds without any report in the stages the watchdog leaves alone;
    // 0: no limit.
    int silenceLimitSeconds = 0;
    ImageCompression compression = ImageCompression::Default; // of a download's image
};

// Turns the arguments into a job as the window's lists would: an option not
// given comes from the configuration and the profile store; an option that
// the configuration pins may not be given otherwise. On a wrong name,
// position or combination returns nullopt and sets *error to a sentence for
// the operator.
std::optional<JobPlan> ResolveJob(const CliArguments& arguments, const ConfigModel& config, QString* error);
