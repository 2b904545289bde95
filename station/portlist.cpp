#include "station/portlist.h"

#include "platform/portdirectory.h"

#include <algorithm>

namespace {

constexpr int NameLimit = 5;

QString fallbackList()
{
    QString list;
    for (int n = 1; n <= 10; ++n)
        list += QStringLiteral("COM%1;").arg(n);
    return list;
}

} // namespace

QString EnumSerialPorts()
{
    if (!PortDirectory::canListPorts())
        return fallbackList();
    QString list;
    const QMap<unsigned, QString> ports = PortDirectory::knownPorts();
    for (auto it = ports.begin(); it != ports.end(); ++it) {
        const QString name = QStringLiteral("COM%1").arg(it.key());
        if (name.size() <= NameLimit)
            list += name + QLatin1Char(';');
    }
    return list;
}

QStringList PortListItems(const QString& list)
{
    QStringList items;
    qsizetype from = 0;
    for (qsizetype end = list.indexOf(QLatin1Char(';')); end >= 0;
         end = list.indexOf(QLatin1Char(';'), from)) {
        items << list.mid(from, end - from);
        from = end + 1;
    }
    return items;
}

QStringList SortedPortNames(const QString& list)
{
    QStringList names = PortListItems(list);
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return names;
}
