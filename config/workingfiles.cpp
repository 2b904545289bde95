#include "config/workingfiles.h"

#include "platform/directorytree.h"
#include "platform/plainfile.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace WorkingFiles {
namespace {

void removeEmptyDirectory(const QString& path)
{
    ::rmdir(QFile::encodeName(path).constData());
}

} // namespace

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

QString moduleDirectory(const QString& modulePath)
{
    return modulePath.left(modulePath.lastIndexOf(QLatin1Char('/')) + 1);
}

void createWorkingDirectories(const QString& tempDir)
{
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
    removeEmptyDirectory(tempDir + QLatin1String(InnerDirectory));
    removeEmptyDirectory(tempDir + QLatin1String(OuterDirectory));
}

} // namespace WorkingFiles
