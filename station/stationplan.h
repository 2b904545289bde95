#pragma once

#include "config/configmodel.h"
#include "engine/protocol/targetparams.h"
#include "image/gzipmember.h"
#include "image/unitidentity.h"
#include "options/optionlists.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What a station runs: one job, resolved (the record to send, the section,
// the file), the ports it runs on, and how the station keeps them working.
// quorvell-cli builds it from its command line, the window from its lists
// and its configuration; the station (station/station.h) runs it the same
// way for both.

// One port of a job.
struct PortPlan
{
    unsigned portNumber = 0;
    QString portName; // as the engine knows it, e.g. COM3
    QString label;    // as the operator gave it: COM3 or a device path
    QString device;   // what stands behind it
    QString file;     // the download's image, or this port's dump file
};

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
    // A download's file as its check found it (CheckDownloadFile): a whole
    // flash image or a section's content, and exactly the length to take.
    bool wholeImage = false;
    std::int64_t checkedLength = -1;
    int initTimeMs = 500;
    // A download is read back and compared before it completes.
    bool verify = false;
    // Where each board's record goes, as configured: a file of JSON lines,
    // an SQLite database or a server's URL (the front end opens the record
    // store it names); empty: none.
    QString recordPath;
    // Why the configured record file is not written (a relative path that
    // leads out of its folder): every job's end tells it as a record that
    // was not written. Empty: the record is written.
    QString recordRefusal;
    // Seconds a job waits for the board's boot ROM (and a read-back for the
    // board's restart); 0: until cancelled. A loop waits for each next board
    // as long as it takes.
    int bootWaitSeconds = 60;
    // Seconds a download's read-back waits for the board to restart; 0:
    // until cancelled.
    int readBackWaitSeconds = 60;
    // Seconds without any report in the stages the watchdog leaves alone;
    // 0: no limit.
    int silenceLimitSeconds = 0;
    // Seconds a board's whole job may take from its first answer, where no
    // operator watches; 0: no limit.
    int jobLimitSeconds = 0;
    ImageCompression compression = ImageCompression::Default; // of a download's image

    // Who answers a board that stops answering where it must report. An
    // unattended station ends the job with the time-out message of its
    // stage (and bounds the boot wait and the silence where the watchdog
    // leaves a job alone); the window's own job leaves it to its operator,
    // whose window shows the message and waits for Cancel.
    enum class Watch { Unattended, Operator };
    Watch watch = Watch::Unattended;

    // The configuration's [Unit] settings where this job uses them: each
    // board's own serial number and MAC address, written into its image (a
    // download whose configuration gives them), and each board's label,
    // scanned before its job (a download or an erase where [Unit]
    // LabelPattern asks for it); none otherwise.
    std::optional<UnitSettings> unit;
    bool givesIdentities() const { return unit && unit->givesIdentities(); }
    bool asksForLabels() const { return unit && unit->asksForLabels(); }
    // The one board's label given with the job (quorvell-cli --label);
    // empty: each board's label is scanned.
    QString label;

    // The station's loop: every port runs the job again for each next board,
    // until cancelled or until `units` boards have ended across all ports
    // (0: no such limit).
    bool loop = false;
    int units = 0;
};

// The text in a dump's file name that each port's name replaces, so that
// every port's bytes go to a file of their own.
inline constexpr char PortPlaceholder[] = "{port}";

// The plan of a port named as IsPortName (station/gangports.h) allows: its
// COM number, the device behind it now (empty when there is none: an
// adapter not plugged in), its name as the engine knows it and as the
// operator gave it. False only when a device path finds no free COM number;
// *error says so.
bool ResolvePortName(const QString& name, PortPlan* plan, QString* error);

// The name of a port inside a file name: a COM name as it is; a device
// path without /dev/ (and without the folder of a stable /dev/serial/by-id
// or by-path name), with '_' for every other '/'.
QString PortFileToken(const QString& label);

// A port's own file of a dump on several ports: {port} replaced by the
// port's name, or where the file names no {port}, the name put before its
// suffix ("dump.bin" gives "dump-COM3.bin").
QString PortFileName(const QString& file, const QString& label);
