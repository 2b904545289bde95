#include "platform/deviceaccess.h"

#include <QDir>
#include <QFileInfo>

// On Windows a serial port that exists but refuses to open (access denied)
// is held by another program: ports are opened exclusively, and users are
// not kept from them by groups.
namespace DeviceAccess {

QString owningGroup(const QString&)
{
    return QString();
}

bool mayReadAndWrite(const QString& path)
{
    const QFileInfo info(path);
    return info.isReadable() && info.isWritable();
}

QString describeOpenFailure(const QString&, OpenFailure failure, const QString& systemText)
{
    switch (failure) {
    case OpenFailure::Missing: return QStringLiteral("the device does not exist; is the adapter plugged in?");
    case OpenFailure::Denied:
    case OpenFailure::Busy: return QStringLiteral("it is in use by another program.");
    case OpenFailure::Other: break;
    }
    return systemText + QLatin1Char('.');
}

} // namespace DeviceAccess
