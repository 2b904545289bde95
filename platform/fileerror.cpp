#include "platform/fileerror.h"

#include "platform/fileerror_p.h"
#include "platform/tempdir.h"

#include <QDir>

#include <cerrno>

// The texts and the C library's error numbers, the same on every system. The
// system's own error codes are in fileerror_unix.cpp and fileerror_win.cpp.
namespace FileError {

// The C library's numbers, which zlib's and the C library's own file calls
// leave behind on every system (and Linux's system calls too).
Cause causeOf(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT: return Cause::NotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return Cause::BadPath;
    case EMFILE:
    case ENFILE: return Cause::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST: return Cause::AccessDenied;
    case EBUSY:
    case ETXTBSY: return Cause::SharingViolation;
    case ENOSPC:
    case EFBIG: return Cause::DiskFull;
    case EIO: return Cause::HardIo;
    default: return causeOfOwnErrorNumber(errorNumber);
    }
}

QString text(Cause cause, const QString& path)
{
    const QString name = displayName(path);
    switch (cause) {
    case Cause::NotFound: return QStringLiteral("%1 was not found.").arg(name);
    case Cause::BadPath: return QStringLiteral("%1 contains an invalid path.").arg(name);
    case Cause::TooManyOpenFiles:
        return QStringLiteral("%1 could not be opened because there are too many open files.").arg(name);
    case Cause::AccessDenied: return QStringLiteral("Access to %1 was denied.").arg(name);
    case Cause::SharingViolation:
        return QStringLiteral("A sharing violation occurred while accessing %1.").arg(name);
    case Cause::DiskFull: return QStringLiteral("Disk full while accessing %1.").arg(name);
    case Cause::HardIo:
        return QStringLiteral("A hardware I/O error was reported while accessing %1.").arg(name);
    case Cause::EndOfFile: return QStringLiteral("An attempt was made to access %1 past its end.").arg(name);
    case Cause::NotRegularFile:
        return QStringLiteral("%1 is not a regular file (it is a device, a pipe or a directory).").arg(name);
    // Generic, and any value without a case, ends in the sentence below the switch.
    case Cause::Generic: break;
    }
    return QStringLiteral("An unexpected error occurred while accessing %1.").arg(name);
}

QString fromErrno(int errorNumber, const QString& path)
{
    return text(causeOf(errorNumber), path);
}

QString notRegularFile(FileKind kind, const QString& path)
{
    // A dangling link gets its own sentence, since what is wrong is the absent target.
    if (kind == FileKind::DanglingLink)
        return QStringLiteral("%1 is a link to a file that does not exist.").arg(displayName(path));
    return QStringLiteral("%1 is not a regular file: it is %2.").arg(displayName(path), FileKindText(kind));
}

QString undecodedName(const QString& path)
{
    if (!path.contains(QChar::ReplacementCharacter))
        return QString();
    // Both values go into one arg call, which fills the markers in a single pass: a name holding
    // "%2" stays as it is. Chained calls would replace it.
    return QStringLiteral("The file name %1 holds bytes that are not valid text (shown as %2), so the file "
                          "cannot be named exactly; rename it.")
        .arg(displayName(path), QString(QChar::ReplacementCharacter));
}

QString displayName(const QString& path)
{
    return escapedControls(QDir::toNativeSeparators(TempDirShownPath(path)));
}

QString escapedControls(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        // C0 and C1 controls and DEL; everything else is printable text.
        const char16_t code = c.unicode();
        // A line feed (0x0A) becomes "a", is padded to "0a" and raised to "0A", giving \x0A;
        // toUpper covers the digits only, so the x stays small.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            shown += QStringLiteral("\\x") +
                     QString::number(code, 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else
            shown += c;
    }
    return shown;
}

} // namespace FileError
