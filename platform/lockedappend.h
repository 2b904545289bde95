#pragma once

#include <QByteArray>
#include <QString>

// Appends a line to a file that several writers share (several ports of a
// gang, several windows, several machines on a local file system), as one
// piece: under an exclusive lock that every writer through here takes, so
// lines never interleave, and synced before it counts as written.
//
// A line that the system does not take whole (a full disk, a quota, a file
// size limit) leaves no fragment behind: the file is cut back to its length
// before the append, so the next line starts on a line of its own. A file
// that ends in a fragment already (a writer that was killed mid-line) gets a
// line end first, for the same reason. The file is created when missing.
//
// On failure returns false and *error names the file and says why.
bool AppendWholeLine(const QString& path, const QByteArray& line, QString* error);
