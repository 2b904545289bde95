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

void writeInt(const QString& section, const QString& key, int value)
{
    store().setValue(path(section, key), value);
}

QString readText(const QString& section, const QString& key)
{
    return store().value(path(section, key)).toString();
}

void writeText(const QString& section, const QString& key, const QString& value)
{
    store().setValue(path(section, key), value);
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
