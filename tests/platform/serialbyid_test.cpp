/*
 * Checks that a device's stable name is found through the links of a by-id folder, with plain
 * files in a temporary folder playing the devices.
 */
#include "platform/serialbyid.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(SerialById, FindsTheStableNameThatLeadsToTheDevice)
{
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
    writeTestFile(device, "");
    writeTestFile(dir.filePath(QStringLiteral("ttyUSB1")), "");
    QDir().mkpath(dir.filePath(QStringLiteral("by-id")));
    const QString name = dir.filePath(QStringLiteral("by-id/usb-Maker_Adapter_A1B2-if00-port0"));
    ASSERT_TRUE(QFile::link(QStringLiteral("../ttyUSB0"), name));
    // A second link to another device shows that the match goes by where a link leads.
    ASSERT_TRUE(
        QFile::link(QStringLiteral("../ttyUSB1"), dir.filePath(QStringLiteral("by-id/usb-Other-port0"))));
    EXPECT_EQ(SerialById::nameOf(device, dir.filePath(QStringLiteral("by-id"))), name);
    // No link leads to ttyUSB9, so the name is empty.
    EXPECT_TRUE(
        SerialById::nameOf(dir.filePath(QStringLiteral("ttyUSB9")), dir.filePath(QStringLiteral("by-id")))
            .isEmpty());
}

} // namespace
