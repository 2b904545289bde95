#pragma once

#include <QString>

// Why the system could not start a program, in the classes that an operator
// can act on. The system reports a failed start with its own error number,
// which QProcess hands on only inside its error text.
namespace StartError {

enum class Reason {
    FileNotFound,
    PathNotFound,
    AccessDenied,
    OutOfMemory,
    BadFormat,
    SharingViolation,
    OutOfResources,
    LibraryNotFound,
    Other,
};

// The reason for a system error number of a failed start.
Reason reasonOf(int errorNumber);

// The system error number whose text a failed QProcess start reports
// ("<call>: <the system's text>"), or 0 when none matches.
int errorNumberOf(const QString& processErrorString);

} // namespace StartError
