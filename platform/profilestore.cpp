#include "platform/profilestore.h"

#include <QSettings>

namespace ProfileStore {
namespace {

QString path(const QString& section, const QString& key)
{
    return section + QLatin1Char('/') + key;
}

QSettings store()
{
    const QString folder = qEnvironmentVariable("QUORVELL_PROFILE_DIR");
    if (!folder.isEmpty())
        return QSettings(QStringLiteral("%1/%2/%3.ini")
                             .arg(folder, QLatin1String(OrganizationName), QLatin1String(ApplicationName)),
                         QSettings::IniFormat);
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(OrganizationName),
                     QLatin1String(ApplicationName));
}

} // namespace

std::optional<int> readInt(const QString& section, const QString& key)
{
    const QVariant value = store().value(path(section, key));
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

int readInt(const QString& section, const QString& key, int defaultValue)
{
    return readInt(section, key).value_or(defaultValue);
}

// Every write rewrites the whole file and syncs it to the disk twice (its
// lock and the file), which can take tens of milliseconds on a busy disk,
// and the window saves every selection each time a job starts. A value that
// the store already holds is therefore left as it is.
void writeInt(const QString& section, const QString& key, int value)
{
    QSettings settings = store();
    bool ok = false;
    const int stored = settings.value(path(section, key)).toInt(&ok);
    if (!ok || stored != value)
        settings.setValue(path(section, key), value);
}

QString readText(const QString& section, const QString& key)
{
    return store().value(path(section, key)).toString();
}

void writeText(const QString& section, const QString& key, const QString& value)
{
    QSettings settings = store();
    const QVariant stored = settings.value(path(section, key));
    if (!stored.isValid() || stored.toString() != value)
        settings.setValue(path(section, key), value);
}

void remove(const QString& section, const QString& key)
{
    store().remove(path(section, key));
}

QStringList keys(const QString& section)
{
    QSettings settings = store();
    settings.beginGroup(section);
    return settings.childKeys();
}

} // namespace ProfileStore
