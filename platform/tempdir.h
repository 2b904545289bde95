#pragma once

#include <QString>

// The working directory that plays the role of the system temporary
// directory for this program. The system directory is shared by all users,
// so fixed names directly inside it could be planted or swapped for links by
// someone else; we work in a private per-user directory below it instead.
//
// Returns the directory with a trailing '/', created with mode 0700 when
// missing. An existing entry is used only when it is a real directory (not a
// link) owned by this user; loose permissions on it are tightened. On
// failure returns an empty text and sets error to a sentence that names the
// path.
QString PrivateTempDir(QString* error = nullptr);
