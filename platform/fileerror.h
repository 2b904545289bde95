#pragma once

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

} // namespace FileError
