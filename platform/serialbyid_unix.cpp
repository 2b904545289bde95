/*
 * Resolves the device and the directory's entries to canonical paths and returns the first entry
 * by name whose path equals the device's.
 */
#include "platform/serialbyid.h"

#include <QDir>
#include <QFileInfo>

namespace SerialById {

QString nameOf(const QString& device, const QString& directory)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    // A missing device resolves to an empty path, which the empty path of a dangling link would
    // otherwise match.
    if (target.isEmpty())
        return QString();
    const QDir names(directory);
    for (const QFileInfo& entry :
         names.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.canonicalFilePath() == target)
            return entry.absoluteFilePath();
    }
    return QString();
}

} // namespace SerialById
