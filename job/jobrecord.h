#pragma once

#include "job/jobresult.h"
#include "job/jobsession.h"
#include "options/optionlists.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// What became of the values a board's job reserved from the line's
// identity pools: the board passed with them, failed once its image was on
// its way (the board may hold them: never issued again), or failed before
// any byte of its image was sent (given back).
namespace IdentityOutcome {
inline constexpr char Committed[] = "committed";
inline constexpr char Spoiled[] = "spoiled";
inline constexpr char Returned[] = "returned";
} // namespace IdentityOutcome

// A board's own facts, where the configuration gives each board its own
// identity or asks for its label: the label scanned from it, the serial and
// the MAC address its image carried (empty when its job ended before they
// were sent), what became of the values its job reserved (IdentityOutcome;
// empty when it reserved none), and the SHA-256 of the section as sent to
// that board.
struct BoardFacts
{
    QString label;
    QString serial;
    QString mac;
    QString identityOutcome;
    QString imageSha256;

    bool isEmpty() const { return label.isEmpty() && serial.isEmpty() && mac.isEmpty(); }
};

// The per-unit job record of a production line: one JSON object on one
// line for every job (every port of a gang), appended to a file that the
// line's configuration names. Each line is appended in one write under an
// exclusive lock, so several writers (a gang, several windows, several
// machines on a local file system) never interleave or damage earlier
// lines.
struct JobRecord
{
    // The job's own identity, made when it starts (a UUID without braces):
    // the key under which a database keeps it once and only once. Not part
    // of the JSON line, which keeps its fields.
    QString unitId;
    QDateTime start; // UTC
    QDateTime end;   // UTC
    QString host;

    QString portName; // COM7
    QString device;   // /dev/ttyUSB0
    QString byIdName; // /dev/serial/by-id/... where one leads to the device

    // The six option lists' texts, in the summary's order.
    QString chip, xtal, flashIf, memType, memSize, sdramMode;

    QString mode; // download, erase, dump
    QString sectionName;
    std::uint32_t sectionStart = 0;
    std::uint32_t sectionSize = 0;

    // The operator's file: a download's image or a dump's output. Size and
    // SHA-256 describe the bytes the job sent (a download's image, taken
    // in the same pass that prepared it) or kept (a dump that completed);
    // unknown when it sent or kept none.
    QString fileName;
    std::optional<std::int64_t> fileSize;
    QString fileSha256; // hexadecimal; empty when not known
    // A download cut out of a whole flash image: where the bytes start in
    // the file and the file's own length.
    std::optional<std::int64_t> wholeImageOffset;
    std::int64_t wholeImageFileSize = 0;

    // The bytes on the line, both ways, a read-back included.
    std::uint64_t wireBytesSent = 0;
    std::uint64_t wireBytesReceived = 0;
    QString verify; // "off", "passed" or "failed: <why>"

    QString status; // the last status text
    char stage = 0; // its stage letter
    int exitCode = 0;

    // The board's own label and identity; the JSON line has them, as
    // "unit", only where a job had any.
    BoardFacts board;

    // The object as one line of compact JSON, without the line end.
    QByteArray toJsonLine() const;
};

// What a front end knows of a job when it starts it.
struct JobRecordFacts
{
    unsigned portNumber = 0;
    QString portName; // as the operator gave it (COM3, a device path); empty: COM<portNumber>
    TargetOptionPositions options;
    WorkMode mode = WorkMode::Download;
    QString sectionName;
    std::uint32_t sectionStart = 0;
    std::uint32_t sectionSize = 0;
    QString file; // a download's image, a dump's output; empty for an erase
};

// The record of a job that starts now: its identity, its start time, this host, the
// port's device and by-id name, the options' texts. Nothing is read of the
// file here: what the job takes from it is known once its image is made.
JobRecord BeginJobRecord(const JobRecordFacts& facts);

// The record of the job that has ended: its end time, its bytes on the
// line, the verify result, the outcome, and the bytes of the file that it
// sent or kept. verifyDetail is empty when the read-back matched.
struct JobRecordOutcome
{
    // A download's image as it was taken from the file, or a completed
    // dump's bytes (offset 0); none when the job sent or kept none.
    std::optional<TakenBytes> fileBytes;
    JobSession::WireBytes wire;
    bool verified = false;      // a read-back was part of the job
    bool verifyMatched = false; // and it matched
    QString verifyDetail;       // why not
    JobResult result;           // how it ended: the status, its stage, the outcome code
    BoardFacts board;           // the board's own label and identity
};
void FinishJobRecord(JobRecord* record, const JobRecordOutcome& outcome);

// The outcome code that a record stores for a result: the numbers that
// quorvell-cli exits with (0 completed, 1 failed, 3 port failed, 4 timed
// out, 5 not verified, 130 cancelled), which stored records and the scripts
// that read them rely on.
int JobRecordExitCode(JobResultKind kind);

// Appends the record and a line end to the file at path, creating it when
// missing, as one piece (AppendToFile: a full disk leaves no fragment).
// On failure returns false and *error names the file and says why; the
// job's own outcome is not affected.
bool AppendJobRecord(const QString& path, const JobRecord& record, QString* error);
