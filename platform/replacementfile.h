#pragma once

#include <QString>

#include <cstdint>

// A file written by replacement: the new bytes go to a temporary file beside
// the file they are for, and only once the last byte is written and on its
// storage does the temporary file take the target's name, in one step. Until
// then the target stays exactly as it was, whatever happens: a failure, a
// cancel or the program's end leaves the earlier file whole (or no file,
// where there was none), never an empty or a partial one.
//
// What the target may be: a name where nothing is yet (created by commit),
// or an existing regular file, also through links, which the system follows
// under its own rules (a link is never resolved by hand); the file a link
// leads to is replaced and the link stays. (On Windows only disk files count
// and a link is not followed but refused, as filekind.h says; an existing
// file keeps its hidden and system marks, where Linux keeps its mode.) Refused before anything is
// written: a name that stands for something other than a regular file (a
// directory, a named pipe, a device; the error names what it is), a link
// that leads nowhere, an existing file this user may not write, a folder
// where no file can be created. Nothing opens the target itself, so naming
// a device never touches it.
//
// Every error is a sentence of the FileError family that names the target
// as the caller gave it, never the temporary file. On any system the
// temporary file lies in the target's folder (so that the last step is a
// rename within one file system) and is removed by discard() and by the
// destructor of a file that was not committed.
class ReplacementFile
{
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Checks the target and creates the temporary file (exclusively: never
    // an existing name, never through a link).
    bool open(const QString& target);
    bool isOpen() const;
    QString target() const { return m_target; }

    // Appends the bytes to the temporary file.
    bool write(const void* data, std::int64_t size);

    // Makes the bytes reach storage, gives the temporary file the target's
    // name (an existing file there keeps its permissions) and then asks for
    // the rename itself to reach storage (best effort: the rename has
    // happened). On failure the temporary file is removed and the target is
    // as it was before open().
    bool commit();

    // Removes the temporary file; the target stays as it was.
    void discard();

    QString errorText() const { return m_error; }

private:
    // Sets errorText() for a code of FileError::lastSystemError().
    bool fail(int systemError);

    // The rest is the system's own, in replacementfile_unix.cpp and
    // replacementfile_win.cpp.

    // The error code of a call while no temporary file is open.
    static const int NotOpenError;
    // Makes the bytes reach storage, closes the temporary file and gives it
    // the target's name: 0 once the target is replaced, else the system's
    // error code.
    int moveIntoPlace();
    // Closes the temporary file, which stays where it is.
    void closeTemporary();
    // Deletes the temporary file by its name; Windows deletes no open file,
    // so it is closed first.
    void removeTemporary();
    // Lets go of all that open() took.
    void closeAll();

    // The temporary file: a descriptor on Linux, a handle on Windows; -1
    // while there is none.
    std::intptr_t m_fd = -1;
    // Linux: the target's folder, and both names within it.
    int m_dirFd = -1;
    QByteArray m_tempName;
    QByteArray m_finalName;
    // Windows: the temporary file and the file it replaces, as full paths.
    QString m_tempPath;
    QString m_finalPath;
    QString m_target;
    QString m_error;
};
