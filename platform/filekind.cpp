#include "platform/filekind.h"

#include "platform/fileerror.h"

QString FileKindText(FileKind kind)
{
    switch (kind) {
    case FileKind::Missing: return QStringLiteral("nothing");
    case FileKind::RegularFile: return QStringLiteral("a regular file");
    case FileKind::Directory: return QStringLiteral("a directory");
    case FileKind::NamedPipe: return QStringLiteral("a named pipe (FIFO)");
    case FileKind::CharacterDevice: return QStringLiteral("a character device");
    case FileKind::BlockDevice: return QStringLiteral("a block device");
    case FileKind::Socket: return QStringLiteral("a socket");
    case FileKind::DanglingLink: return QStringLiteral("a link to a file that does not exist");
    case FileKind::Link: return QStringLiteral("a link, which is not followed");
    case FileKind::Other:
    case FileKind::Unknown: break;
    }
    return QStringLiteral("something other than a file");
}

QString RefusalUnlessFile(const QString& path, FileKind* kind)
{
    QString error;
    const FileKind found = KindOfFile(path, &error);
    // Set before the verdict, so the caller learns the kind even when the path is refused.
    if (kind)
        *kind = found;
    switch (found) {
    case FileKind::RegularFile:
    case FileKind::Missing: return QString();
    // KindOfFile fills error for this kind only; the other refusals need a sentence made here.
    case FileKind::Unknown: return error;
    default: return FileError::notRegularFile(found, path);
    }
}
