#pragma once

#include <chrono>
#include <sys/stat.h>

enum class Presence { Running, NotRunning, Unknown };

// Whether a process runs the file with this identity (device and inode), as
// seen through /proc/<pid>/exe. Comparing the file rather than the path text
// also catches a process started through a link or another name of it.
// Unknown when /proc cannot be listed. Processes of other users whose
// executable this user may not examine are not seen.
Presence ProcessPresence(const struct stat& file);

// Polls until no process runs the file, for at most limit. The first checks
// follow each other closely, since the tool is usually about to close.
Presence WaitUntilNotRunning(const struct stat& file, std::chrono::milliseconds limit);
