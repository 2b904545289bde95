// The C library's error numbers, which zlib and the C library's own file
// calls leave behind on every system, are told with the same sentences
// everywhere. The systems' own codes are tested with their file services:
// plainfile_test.cpp, platformwin_test.cpp.
#include "platform/fileerror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

TEST(FileError, TheCLibrarysNumbersAreToldAsTheirCausesOnEverySystem)
{
    const QString notFound = QStringLiteral("%1 was not found.");
    const QString badPath = QStringLiteral("%1 contains an invalid path.");
    const QString tooMany = QStringLiteral("%1 could not be opened because there are too many open files.");
    const QString denied = QStringLiteral("Access to %1 was denied.");
    const QString sharing = QStringLiteral("A sharing violation occurred while accessing %1.");
    const QString diskFull = QStringLiteral("Disk full while accessing %1.");
    const QString hardIo = QStringLiteral("A hardware I/O error was reported while accessing %1.");
    const QString generic = QStringLiteral("An unexpected error occurred while accessing %1.");
    struct Case
    {
        int errorNumber;
        QString sentence;
    };
    std::vector<Case> cases = {
        {ENOENT, notFound}, {ENOTDIR, badPath}, {ENAMETOOLONG, badPath},
        {ELOOP, badPath},   {EINVAL, badPath},  {EMFILE, tooMany},
        {ENFILE, tooMany},  {EACCES, denied},   {EPERM, denied},
        {EROFS, denied},    {EISDIR, denied},   {EEXIST, denied},
        {EBUSY, sharing},   {ETXTBSY, sharing}, {ENOSPC, diskFull},
        {EFBIG, diskFull},  {EIO, hardIo},      {EBADF, generic},
        {0, generic},
    };
#ifdef EDQUOT
    // Where the C library has a number for a used-up quota.
    cases.push_back({EDQUOT, diskFull});
#endif
    const QString path = QStringLiteral("images/box.bin");
    for (const Case& c : cases)
        EXPECT_EQ(FileError::fromErrno(c.errorNumber, path), c.sentence.arg(FileError::displayName(path)))
            << c.errorNumber;
}
