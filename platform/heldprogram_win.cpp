#include "platform/heldprogram.h"

#include "platform/fileerror.h"

#include <QDir>
#include <QProcess>

#include <windows.h>

bool HeldProgram::hold(const QString& path, QString* error)
{
    release();
    // Others may read it (the system, to start it), nothing else.
    const HANDLE handle =
        ::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ, FILE_SHARE_READ,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error)
            *error = FileError::fromSystemError(FileError::lastSystemError(), path);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        info.nNumberOfLinks != 1) {
        ::CloseHandle(handle);
        if (error)
            *error = QStringLiteral("%1 is not the program that was written there; it is not started.")
                         .arg(FileError::displayName(path));
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    m_path = path;
    return true;
}

// While the handle is held, the name leads to the held file: nobody can
// write, rename or delete it.
bool HeldProgram::startDetached(const QStringList& arguments) const
{
    return isHeld() && QProcess::startDetached(m_path, arguments);
}

void HeldProgram::release()
{
    if (m_handle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
    m_path.clear();
}
