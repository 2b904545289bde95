#pragma once

#include <QString>

// Names a running process so that the name cannot be mistaken for a later
// process that happens to get the same number: the process id together with
// the time the process started ("4711:123456" on Linux, where the start time
// is in clock ticks since boot). A mark left by a process that has since
// died, or whose number now belongs to another process, reads as not
// running.
namespace ProcessIdentity {

// This process.
QString current();

// The process with this id, or an empty text when there is none.
QString ofProcess(qint64 pid);

// Whether the process that an identity names still runs.
bool isRunning(const QString& identity);

} // namespace ProcessIdentity
