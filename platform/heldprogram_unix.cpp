#include "platform/heldprogram.h"

#include "platform/fileerror.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool HeldProgram::hold(const QString& path, QString* error)
{
    release();
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = FileError::fromErrno(errno, path);
        return false;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
        info.st_nlink != 1) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("%1 is not the program that was written there; it is not started.")
                         .arg(FileError::displayName(path));
        return false;
    }
    m_handle = fd;
    m_path = path;
    return true;
}

// The system runs the very file the descriptor holds: the path through
// the descriptor is looked up by the start itself, before the descriptor
// closes with the start (it is not inherited).
bool HeldProgram::startDetached(const QStringList& arguments) const
{
    if (!isHeld())
        return false;
    return QProcess::startDetached(QStringLiteral("/proc/self/fd/%1").arg(m_handle), arguments);
}

void HeldProgram::release()
{
    if (m_handle != -1)
        ::close(int(m_handle));
    m_handle = -1;
    m_path.clear();
}
