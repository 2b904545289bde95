#include "support/profilesandbox.h"

#include <QDir>
#include <QFile>
#include <QSettings>

// The profile store is a file under XDG_CONFIG_HOME, which the programs a
// test starts read too; the records' outbox lives under XDG_DATA_HOME.
bool EnterProfileSandbox(const QString& root)
{
    const QString config = root + QStringLiteral("/config");
    if (!QDir().mkpath(config))
        return false;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString data = root + QStringLiteral("/data");
    if (!QDir().mkpath(data))
        return false;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    // QSettings takes its directory from XDG_CONFIG_HOME only once per
    // process; later tests need it told.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    return true;
}
