#include "station/stationplan.h"

#include "platform/portdirectory.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

bool ResolvePortName(const QString& name, PortPlan* plan, QString* error)
{
    plan->label = name;
    if (PortDirectory::isDevicePath(name)) {
        plan->portNumber = PortDirectory::numberForDevice(name);
        plan->device = name;
        if (plan->portNumber == 0) {
            if (error)
                *error = QStringLiteral("No COM number is free for %1.").arg(name);
            return false;
        }
    } else {
        plan->portNumber = PortDirectory::numberFromName(name);
        plan->device = PortDirectory::devicePath(plan->portNumber);
    }
    plan->portName = QStringLiteral("COM%1").arg(plan->portNumber);
    if (!PortDirectory::isDevicePath(name))
        plan->label = plan->portName;
    return true;
}

QString PortFileToken(const QString& label)
{
    if (!PortDirectory::isDevicePath(label))
        return label;
    QString path = QDir::cleanPath(label);
    for (const char* folder : {"/dev/serial/by-id/", "/dev/serial/by-path/", "/dev/"}) {
        if (path.startsWith(QLatin1String(folder))) {
            path = path.mid(qsizetype(std::strlen(folder)));
            break;
        }
    }
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path.replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString PortFileName(const QString& file, const QString& label)
{
    const QString token = PortFileToken(label);
    if (file.contains(QLatin1String(PortPlaceholder)))
        return QString(file).replace(QLatin1String(PortPlaceholder), token);
    const QFileInfo info(file);
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    QString name = base + QLatin1Char('-') + token;
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return info.path() == QLatin1String(".") && !file.startsWith(QLatin1String("./"))
               ? name
               : info.path() + QLatin1Char('/') + name;
}
