#include "station/gangports.h"

#include "platform/portdirectory.h"

#include <QDir>
#include <QHash>

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The format with %1, %2, ... replaced by the values of those numbers; a
// format may leave out any of them.
QString fill(const char* format, const QStringList& values)
{
    const QString text = QString::fromLatin1(format);
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int number = i + 1 < text.size() && text[i] == QLatin1Char('%') ? text[i + 1].digitValue() : -1;
        if (number >= 1 && number <= values.size()) {
            result += values[number - 1];
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

// The same port however it is written: COM3, com3 and COM03 are one.
QString portKey(const QString& name)
{
    if (PortDirectory::isDevicePath(name))
        return QDir::cleanPath(name);
    return QStringLiteral("COM%1").arg(PortDirectory::numberFromName(name));
}

// The words of each fault, by where the list came from. %1 is the entry's
// position (from 1), %2 its text (quoted); a repeated port's earlier entry
// is %3 (position) and %4 (text).
struct Wording
{
    const char* noPorts;
    const char* tooMany; // %1 the number of entries, %2 the limit
    const char* empty;
    const char* notAPort;
    const char* repeated;
};

constexpr Wording ConfigurationWording{
    "The configuration's GangPorts lists no ports; give COM names separated by commas, such as "
    "COM3,COM4,COM5.",
    "The configuration's GangPorts lists %1 ports; a gang drives at most %2.",
    "Entry %1 of the configuration's GangPorts is empty; give COM names separated by commas, such as "
    "COM3,COM4,COM5.",
    "Entry %1 of the configuration's GangPorts, %2, is not a port; give COM names such as COM3.",
    "Entry %1 of the configuration's GangPorts, %2, names the port of entry %3 again; give each port once.",
};

constexpr Wording CommandLineWording{
    "--port is missing.",
    "--port is given %1 times; a gang drives at most %2 ports.",
    "--port %1 is empty; give a COM name such as COM3 or a device path.",
    "--port takes a COM name such as COM3 or a device path, not %2.",
    "%4 and %2 are the same port; give each port once.",
};

} // namespace

QStringList SplitGangPorts(const QString& value)
{
    if (value.trimmed().isEmpty())
        return {};
    QStringList names = value.split(QLatin1Char(','));
    for (QString& name : names)
        name = name.trimmed();
    return names;
}

bool IsPortName(const QString& name)
{
    if (PortDirectory::isDevicePath(name))
        return name.size() > 1;
    if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) || name.size() == 3)
        return false;
    for (qsizetype i = 3; i < name.size(); ++i) {
        if (!name[i].isDigit())
            return false;
    }
    return PortDirectory::numberFromName(name) != 0;
}

QString CheckGangPorts(const QStringList& names, GangPortsSource source)
{
    const Wording& words =
        source == GangPortsSource::Configuration ? ConfigurationWording : CommandLineWording;
    if (names.isEmpty())
        return QString::fromLatin1(words.noPorts);
    if (names.size() > MaxGangPorts)
        return fill(words.tooMany, {QString::number(names.size()), QString::number(MaxGangPorts)});
    QHash<QString, int> firstIndex;
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const int position = i + 1;
        if (name.isEmpty())
            return fill(words.empty, {QString::number(position)});
        if (!IsPortName(name))
            return fill(words.notAPort, {QString::number(position), quoted(name)});
        const QString key = portKey(name);
        if (firstIndex.contains(key)) {
            const int earlier = firstIndex.value(key);
            return fill(words.repeated, {QString::number(position), quoted(name),
                                         QString::number(earlier + 1), quoted(names[earlier])});
        }
        firstIndex.insert(key, i);
    }
    return QString();
}
