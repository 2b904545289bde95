/*
 * Pins down how a semicolon-separated port string is split and sorted, and which registered
 * devices the enumerated list shows.
 */
#include "station/portlist.h"

#include "platform/portdirectory.h"

#include <gtest/gtest.h>

TEST(PortList, ItemsAreTheTextsBetweenSemicolons)
{
    EXPECT_EQ(PortListItems(QStringLiteral("COM1;COM3;")), (QStringList{"COM1", "COM3"}));
    // A doubled semicolon yields an empty item, whereas the trailing one above only ends the last
    // item and adds none.
    EXPECT_EQ(PortListItems(QStringLiteral("COM1;;COM3")), (QStringList{"COM1", ""}));
    EXPECT_TRUE(PortListItems(QString()).isEmpty());
}

TEST(PortList, SortedAlphabeticallyAsTheListShowsThem)
{
    EXPECT_EQ(SortedPortNames(QStringLiteral("COM3;COM11;")), (QStringList{"COM11", "COM3"}));
    QString fallback;
    for (int n = 1; n <= 10; ++n)
        fallback += QStringLiteral("COM%1;").arg(n);
    // Names compare as text, not by number: COM10 comes before COM2 because '1' sorts before '2'.
    EXPECT_EQ(SortedPortNames(fallback),
              (QStringList{"COM1", "COM10", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}));
}

TEST(PortList, RegisteredDevicesAreListedAndLongNamesLeftOut)
{
    // Both numbers lead to the same device, so only the name's length can tell them apart: COM99
    // has five characters, COM100 six.
    PortDirectory::registerPort(99, QStringLiteral("/dev/null"));
    PortDirectory::registerPort(100, QStringLiteral("/dev/null"));
    const QStringList names = PortListItems(EnumSerialPorts());
    EXPECT_TRUE(names.contains(QStringLiteral("COM99")));
    EXPECT_FALSE(names.contains(QStringLiteral("COM100")));
    for (const QString& name : names)
        EXPECT_LE(name.size(), 5) << name.toStdString();
}
