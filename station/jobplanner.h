#pragma once

#include "config/configmodel.h"
#include "image/gzipmember.h"
#include "station/stationplan.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The job planner: one set of rules for both front ends, which turns the
// configuration, the profile store and the operator's choices (the window's
// lists, or quorvell-cli's options) into the plan that a station runs, or
// refuses it with one sentence for the operator before anything starts. A
// value that the configuration pins cannot be overridden; an option not
// given comes from the configuration and the profile store, as the window's
// lists do.

// Which front end a plan is made for: the words of a refusal name that
// face's controls (the window's lists, quorvell-cli's options).
enum class PlanFace { Window, CommandLine };

// What the operator asked for, before it is checked against the
// configuration: the texts of the window's lists, or quorvell-cli's options
// as typed (a list's text, case aside, or its position). An empty text is
// not given.
struct JobChoices
{
    PlanFace face = PlanFace::CommandLine;
    QStringList ports; // COM names or device paths, one per port of a gang; empty: the saved choice
    QString mode;
    QString section;
    // The window's Section list position (names need not be unique); when
    // set, it is the section.
    std::optional<int> sectionPosition;
    QString file;
    // The six target options, indexed by TargetOption.
    std::array<QString, 6> targetOptions;
    bool verify = false;                         // a read-back asked for; [Config] "Verify=1" asks too
    std::optional<ImageCompression> compression; // none: [Config] "Compression"
    QString recordPath;                          // empty: [Config] "JobRecord"
    // The program (or INI text) the configuration came from: a relative
    // "JobRecord" counts from its folder.
    QString configuredProgram;
    int bootWaitSeconds = 60;
    int readBackWaitSeconds = 60;
    int silenceLimitSeconds = -1; // -1: from the section (UnwatchedSilenceSeconds); 0: none
    int jobLimitSeconds = -1;     // -1: from the section (JobLimitSeconds); 0: none
    bool loop = false;
    int units = 0;
    JobPlan::Watch watch = JobPlan::Watch::Unattended;
    // The board's label, given with the job (quorvell-cli --label); empty:
    // scanned per board where the configuration asks for labels.
    QString label;
};

// The plan of the job the choices ask for, or nullopt with *error, a
// sentence for the operator that names what is wrong: a value the
// configuration pins, a port, a file, a compression.
std::optional<JobPlan> PlanJob(const JobChoices& choices, const ConfigModel& config, QString* error);
