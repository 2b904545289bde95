// The parts of PlainFile that are the same on every system.
#include "platform/plainfile.h"

#include "platform/fileerror.h"
#include "platform/filekind.h"

bool PlainFile::open(const QString& path, Mode mode)
{
    if (m_fd >= 0)
        close();
    m_path = path;
    m_error.clear();
    if (mode == Mode::ReadRegularFile) {
        // Looked at before it is opened: opening a device can act on it.
        m_error = RefusalUnlessFile(path);
        if (!m_error.isEmpty())
            return false;
    }
    return openNative(mode);
}

bool PlainFile::fail(int systemError)
{
    m_error = FileError::fromSystemError(systemError, m_path);
    return false;
}

bool PlainFile::readExactly(void* buffer, std::int64_t size)
{
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        std::int64_t n = 0;
        if (!read(bytes, size, &n))
            return false;
        if (n == 0) {
            m_error = FileError::text(FileError::Cause::EndOfFile, m_path);
            return false;
        }
        bytes += n;
        size -= n;
    }
    return true;
}

QString AppendLockedText(const QString& path)
{
    return QStringLiteral("%1 stayed locked by another program for %2 s; the line was not added.")
        .arg(FileError::displayName(path))
        .arg(AppendLockPatienceMs / 1000);
}
