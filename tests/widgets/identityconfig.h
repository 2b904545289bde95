#pragma once

// The window's configuration for a line whose boards each get their own
// identity: the quick configuration (as WindowTest::quickConfig) recording into the station's SQLite
// database, serials QV000001 on and MAC addresses at the Logo section, and a
// label of the form L001 asked for each board.

#include "config/configfile.h"

#include <QByteArray>

#include <cstdint>

inline constexpr std::uint32_t IdentitySerialAddress = 0x00130100;

inline QByteArray identityConfig(const QByteArray& config, const QByteArray& unit = QByteArray())
{
    QByteArray text = DefaultConfigText();
    text.replace("InitTimeMS=500", "InitTimeMS=20");
    text.replace("[Config]", "[Config]\r\nJobRecord=station.db\r\n" + config);
    return text +
           "\r\n[Unit]\r\nSerialTemplate=QV{counter:6}\r\nSerialFirst=1\r\nSerialLast=999\r\n"
           "SerialAddress=0x00130100\r\nMacFirst=02:00:5E:10:00:00\r\nMacLast=02:00:5E:10:03:E7\r\n"
           "MacAddress=0x00130200\r\nLabelPattern=^L[0-9]{3}$\r\n" +
           unit;
}
