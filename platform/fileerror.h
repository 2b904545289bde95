#pragma once

#include "platform/filekind.h"

#include <QString>

// The one family of texts in which file failures are told to the operator:
// each sentence names the file, and the cause is taken from the system's
// error number. Every part of the program that opens, reads, writes,
// renames or deletes a file reports through these texts.
namespace FileError {

enum class Cause {
    Generic,
    NotFound,
    BadPath,
    TooManyOpenFiles,
    AccessDenied,
    SharingViolation,
    DiskFull,
    HardIo,
    EndOfFile,
    NotRegularFile, // a device, a pipe or a directory where a file was needed
};

Cause causeOf(int errorNumber);

// The sentence for cause, with path shown in the platform's own notation.
QString text(Cause cause, const QString& path);

// text(causeOf(errorNumber), path), for the C library's error numbers.
QString fromErrno(int errorNumber, const QString& path);

// The calling thread's last error of a system call: errno on Linux, the
// thread's last-error code on Windows.
int lastSystemError();

// The system's own words for a code of lastSystemError(), without a final
// full stop.
QString systemMessage(int systemError);

// The sentence for a code of lastSystemError(): the cause's text, or for a
// cause without a text of its own the system's words for it.
QString fromSystemError(int systemError, const QString& path);

// A name where a regular file was needed and something else stands:
// "<path> is not a regular file: it is a named pipe (FIFO)."
QString notRegularFile(FileKind kind, const QString& path);

// The refusal of a name that reached the program through a lossy decoding
// (bytes that are not valid text in the system's encoding show as U+FFFD):
// it would lead to another file or to none. Empty for any other name.
QString undecodedName(const QString& path);

// path as the operator reads it in a message: in the platform's own
// notation, under its own name where it leads through a held temporary
// directory (TempDirShownPath), with control characters written as \xNN,
// so that a name never moves a terminal's cursor, changes its colours or
// breaks a box's line.
QString displayName(const QString& path);

// text with every control character (line ends too) written as \xNN.
QString escapedControls(const QString& text);

} // namespace FileError
