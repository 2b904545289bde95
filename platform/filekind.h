#pragma once

#include <QString>

#include <cstdint>

// What a name in the file system stands for, told without opening it: a
// device can act when it is merely opened (a serial port raises its control
// lines, a tape rewinds) and a named pipe blocks its opener, so the program
// looks first and opens only what it means to read or replace. Links are
// followed by the system under its own rules; a link that leads nowhere is
// a kind of its own, never a name to create a file under.
enum class FileKind {
    Missing,     // nothing has the name
    RegularFile, // a file of bytes (also through links)
    Directory,
    NamedPipe,
    CharacterDevice,
    BlockDevice,
    Socket,
    DanglingLink, // a link whose target does not exist
    Link,         // a link that is not followed: on Windows every reparse
                  // point that leads elsewhere (symbolic link, junction), on
                  // Linux a symbolic link where the name must be the file itself
    Other,        // something else the system keeps under a name
    Unknown,      // the name could not be examined; the error says why
};

// The kind of what path names: links followed on Linux; on Windows only
// disk files count as files and a link is not followed. For Unknown,
// *error (when given) gets the file error naming path.
FileKind KindOfFile(const QString& path, QString* error = nullptr);

// The kind of an open file (a descriptor on Linux, a handle on Windows):
// what was opened, whatever the name leads to by now.
FileKind KindOfOpenFile(std::intptr_t file);

// The kind in words for a sentence: "a named pipe (FIFO)", "a directory", ...
QString FileKindText(FileKind kind);

// Looks at path before anything opens it: empty when it names a regular
// file or nothing yet; otherwise the file error that refuses it (what it
// is, or why it could not be examined). *kind (when given) gets the kind.
QString RefusalUnlessFile(const QString& path, FileKind* kind = nullptr);
