#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// File times with the precision the file system keeps.
struct FileTime
{
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

struct FileTimes
{
    FileTime access;
    FileTime modification;
};

// A file opened for plain, unbuffered byte transfer. Every failure leaves
// errorText() set to the sentence of the FileError family that names the
// file, so callers report exactly what went wrong without knowing the
// system's error numbers. Links are never followed when a file is created,
// so a planted link cannot redirect what we write.
class PlainFile
{
public:
    enum class Mode {
        Read,             // an existing file, for reading
        ReadRegularFile,  // the same, refused unless it is a regular file (after
                          // following links): never a device, a pipe or a
                          // directory, whose kind is told before anything
                          // opens it, and the open itself never blocks
        CreateOrTruncate, // for writing; an existing file is emptied
        CreateNew,        // for writing; fails when the name exists
    };

    PlainFile() = default;
    ~PlainFile();
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;

    bool open(const QString& path, Mode mode);
    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // Length in bytes, -1 on failure.
    std::int64_t size();
    bool seek(std::int64_t offset);

    // Reads up to size bytes; *done is the number read, 0 only at the end
    // of the file.
    bool read(void* buffer, std::int64_t size, std::int64_t* done);
    // Reads exactly size bytes; a file that ends first is an error.
    bool readExactly(void* buffer, std::int64_t size);
    bool write(const void* data, std::int64_t size);

    bool times(FileTimes* out);
    bool setTimes(const FileTimes& times);

    // Closes the file; false when the system reports a failure at the close
    // (some file systems report a failed write only there).
    bool close();

    // Makes the system write what this file holds to its storage, then
    // closes it; false when either reports a failure (network and FUSE file
    // systems report late write failures only here). The file is closed
    // either way.
    bool syncAndClose();

    QString errorText() const { return m_error; }

private:
    // The system's part of open(), in plainfile_unix.cpp and plainfile_win.cpp:
    // m_path is set and, for ReadRegularFile, already looked at.
    bool openNative(Mode mode);
    // Sets errorText() for a code of FileError::lastSystemError().
    bool fail(int systemError);

    // The file descriptor on Linux, the file handle on Windows; -1 when
    // closed.
    std::intptr_t m_fd = -1;
    QString m_path;
    QString m_error;
};

// Deletes a file, or a link as a link. *error (when given) gets the file
// error text; a file that does not exist is reported as not found.
bool RemoveFile(const QString& path, QString* error = nullptr);

// Renames from over to, replacing to when it exists. The error text names
// the file that could not be renamed.
bool RenameFile(const QString& from, const QString& to, QString* error = nullptr);

// Appends a line to the file at path (created when missing) as one piece
// that no other writer taking the same lock can split, and syncs it to
// storage. The file must be a regular file or a new one: a link at the name
// is never followed, and a named pipe, a device or a directory is refused
// without being waited on (the open never blocks, and what opened is
// looked at again). A lock that another program holds for longer than
// AppendLockPatienceMs refuses the line rather than keep the caller
// waiting. A line that the system does not take whole (a full disk, a
// quota, a file size limit) leaves no fragment: the file is cut back to its
// length before the append, so the next line starts on a line of its own;
// a file that already ends in a fragment (a writer killed mid-line) gets a
// line end first, for the same reason. *error gets the file error text on
// failure.
bool AppendToFile(const QString& path, const QByteArray& data, QString* error);

// How long an append waits for another writer's lock: writers hold it for
// one line, so a lock held this long is not a writer's.
inline constexpr int AppendLockPatienceMs = 5000;

// The refusal of an append whose file another program kept locked.
QString AppendLockedText(const QString& path);

// Makes target a second name of the file at source (a hard link), or, where
// the file system cannot link, a copy of it.
bool LinkOrCopyFile(const QString& source, const QString& target, QString* error);

// Lets only this user run the file at path (an updater that was just written
// out); nothing to do where files need no such mark.
bool MakeExecutableByOwner(const QString& path, QString* error);

// Whether this process may write to the file or directory at path.
bool MayWrite(const QString& path);
