#include "widgets/serialportlist.h"

#include "config/configmodel.h"
#include "platform/portdirectory.h"
#include "platform/profilestore.h"
#include "station/portlist.h"
#include "widgets/plaintext.h"

#include <QSignalBlocker>

void SerialPortComboBox::showPopup()
{
    SerialPortList::RefreshPortList(this);
    QComboBox::showPopup();
}

namespace SerialPortList {
namespace {

const QString ConfigSection = QStringLiteral("Config");
const QString PositionKey = QStringLiteral("COM");
// The name beside the position; a text, so it never reads as a position.
const QString NameKey = QStringLiteral("COMName");

} // namespace

void FillPortList(QComboBox* list)
{
    for (const QString& name : SortedPortNames(EnumSerialPorts())) {
        list->addItem(name);
        const QString device = PortDirectory::devicePath(PortDirectory::numberFromName(name));
        if (!device.isEmpty())
            list->setItemData(list->count() - 1, PlainTextToolTip(device), Qt::ToolTipRole);
    }
}

void RefreshPortList(QComboBox* list)
{
    const QString selected = list->currentText();
    const QSignalBlocker quiet(list);
    list->clear();
    FillPortList(list);
    list->setCurrentIndex(list->findText(selected));
}

void RestoreSelection(QComboBox* list, const ConfigModel& config)
{
    const int position = config.ReadConfigValue(ConfigSection, PositionKey, 0);
    const std::optional<QByteArray> configured = config.ini().value("Config", "COM");
    const bool pinned = configured && !configured->isEmpty();
    if (!pinned) {
        const int named = list->findText(ProfileStore::readText(ConfigSection, NameKey));
        if (named >= 0) {
            list->setCurrentIndex(named);
            return;
        }
    }
    list->setCurrentIndex(position >= 0 && position < list->count() ? position : -1);
}

void SaveSelection(const QComboBox* list)
{
    ProfileStore::writeInt(ConfigSection, PositionKey, list->currentIndex());
    if (list->currentIndex() >= 0)
        ProfileStore::writeText(ConfigSection, NameKey, list->currentText());
}

unsigned SelectedPortNumber(const QComboBox* list)
{
    const QString digits = list->currentText().mid(3);
    unsigned number = 0;
    for (QChar c : digits) {
        if (!c.isDigit() || c.unicode() > '9')
            break;
        number = number * 10 + unsigned(c.unicode() - '0');
        if (number > 100000) // far beyond any port; keeps the sum in range
            break;
    }
    return number;
}

} // namespace SerialPortList
