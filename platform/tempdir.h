#pragma once

#include <QString>

// The working directory that plays the role of the system temporary
// directory for this program. The system directory is shared by all users,
// so fixed names directly inside it could be planted or swapped for links by
// someone else; we work in a private per-user directory below it instead.
//
// Linux: the directory is quorvell-<uid> inside TMPDIR (or /tmp when TMPDIR
// is not set). That parent must exist (it is never created) and must be one
// that no other user can change: owned by this user or by root, and not
// writable by group or others unless it is sticky. The private directory is
// created with mode 0700, or used when it is a real directory (not a link)
// owned by this user; loose permissions on it are tightened. Once checked
// it is held open for the rest of the process's run, and the returned path
// leads through that descriptor (/proc/self/fd/<n>/), so every file made,
// opened, run or removed below it is the held directory's, whatever happens
// to the names on the way later.
//
// Windows: the user's own temporary folder, held open so that it cannot be
// renamed or removed while the program runs; a link or junction in its
// place is refused.
//
// Returns the directory with a trailing '/'. A later call with the same
// TMPDIR returns the same path. On failure returns an empty text and sets
// error to a sentence that names the path and says what to do.
QString PrivateTempDir(QString* error = nullptr);

// A path for the operator: one below a directory that PrivateTempDir holds
// is shown under that directory's own name, not through the descriptor.
// Every other path comes back as it is.
QString TempDirShownPath(const QString& path);
