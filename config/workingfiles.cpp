/*
 * Joins fixed names to a directory text, and creates, reads and deletes the files so named.
 * Nothing is inserted between the parts, so a directory without its final '/' would give a sibling
 * name such as /tmp/x_tmp_command.exe. The functions keep no state: the caller passes the
 * directories or paths each time, and what one run leaves for the next lies on disk.
 */
#include "config/workingfiles.h"

#include "platform/directorytree.h"
#include "platform/plainfile.h"

#include <QDir>
#include <QFile>

namespace WorkingFiles {

QString iniPath(const QString& tempDir)
{
    return tempDir + QLatin1String(IniFileName);
}

QString packedImagePath(const QString& tempDir)
{
    return tempDir + QLatin1String(PackedImageName);
}

QString updaterPath(const QString& tempDir)
{
    return tempDir + QLatin1String(UpdaterName);
}

QString handoffTextPath(const QString& moduleDir)
{
    return moduleDir + QLatin1String(HandoffTextName);
}

QString updaterFailurePath(const QString& tempDir)
{
    return tempDir + QLatin1String(UpdaterFailureName);
}

QString takeUpdaterFailureReport(const QString& tempDir)
{
    // The updater writes a few lines; a larger file is not its report.
    constexpr qint64 ReportLimit = 65536;
    const QString path = updaterFailurePath(tempDir);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray text = file.read(ReportLimit);
    // Closed before the removal because Windows does not delete a file that is still open here.
    file.close();
    QFile::remove(path);
    // The updater writes UTF-8, whatever the system's code page.
    return QString::fromUtf8(text).trimmed();
}

QString moduleDirectory(const QString& modulePath)
{
    // Without a '/' lastIndexOf gives -1, so left(0) returns an empty text; "/opt/x/tool" gives
    // "/opt/x/".
    return modulePath.left(modulePath.lastIndexOf(QLatin1Char('/')) + 1);
}

void createWorkingDirectories(const QString& tempDir)
{
    // mkdir makes one level and no parents, so the inner directory can only follow the outer.
    QDir().mkdir(tempDir + QLatin1String(OuterDirectory));
    QDir().mkdir(tempDir + QLatin1String(InnerDirectory));
}

void clearLeftovers(const QString& tempDir, const QString& moduleDir)
{
    DeleteDirectoryTree(tempDir + QLatin1String(InnerDirectory));
    createWorkingDirectories(tempDir);
    RemoveFile(updaterPath(tempDir));
    RemoveFile(handoffTextPath(moduleDir));
}

void removeAtExit(const QString& tempDir, const QString& iniPath, const QString& packedImagePath)
{
    if (!iniPath.isEmpty())
        RemoveFile(iniPath);
    if (!packedImagePath.isEmpty()) {
        RemoveFile(packedImagePath);
        RemoveFile(packedImagePath + QLatin1String(CompressedSuffix));
    }
    // The outer directory cannot be empty until the inner one is gone.
    RemoveEmptyDirectory(tempDir + QLatin1String(InnerDirectory));
    RemoveEmptyDirectory(tempDir + QLatin1String(OuterDirectory));
}

} // namespace WorkingFiles
