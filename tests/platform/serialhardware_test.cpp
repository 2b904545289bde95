// Which legacy serial devices have a UART behind them: the driver's port
// type as the system describes it, and the port list that follows from it.
#include "platform/portdirectory.h"
#include "platform/serialhardware.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(SerialHardware, OnlyAPortTypeOfUnknownMeansNoUart)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString sysClassTty = root.filePath(QStringLiteral("sys/class/tty"));
    const struct
    {
        const char* device;
        const char* type; // the description's "type", or none
        bool present;
    } cases[] = {
        {"ttyS0", "4\n", true},  // a 16550A
        {"ttyS1", "0\n", false}, // a slot the kernel registered, no UART behind it
        {"ttyS2", "1\n", true},  // an 8250
        {"ttyS3", "0", false},
        // Nothing tells: the port's own open explains what is wrong.
        {"ttyS4", nullptr, true},
        {"ttyS5", "not a number\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        if (c.type) {
            const QString dir = sysClassTty + QLatin1Char('/') + QLatin1String(c.device);
            ASSERT_TRUE(QDir().mkpath(dir));
            QFile type(dir + QStringLiteral("/type"));
            ASSERT_TRUE(type.open(QIODevice::WriteOnly));
            type.write(c.type);
        }
        const QString device = root.filePath(QStringLiteral("dev/") + QLatin1String(c.device));
        EXPECT_EQ(SerialHardware::uartPresent(device, sysClassTty), c.present);
    }
}

// This machine's own ttyS devices: the list offers exactly those whose
// driver names a UART.
TEST(SerialHardware, ThePortListOffersTheLegacyPortsWithAUart)
{
    const QMap<unsigned, QString> ports = PortDirectory::knownPorts();
    for (unsigned k = 0; k < 32; ++k) {
        const QString device = QStringLiteral("/dev/ttyS%1").arg(k);
        if (!QFileInfo::exists(device))
            continue;
        QFile type(QStringLiteral("/sys/class/tty/ttyS%1/type").arg(k));
        if (!type.open(QIODevice::ReadOnly))
            continue;
        const bool uart = type.readAll().trimmed() != "0";
        EXPECT_EQ(ports.value(k + 1) == device, uart) << device.toStdString();
    }
}

} // namespace
