#pragma once

// A finished job's record as a station hands it over, for the tests and
// benchmarks of the job record and the record store: a passed download of
// "Main Code" on COM<port>, with every field filled.

#include "job/jobrecord.h"

#include <QDateTime>

inline JobRecord SampleJobRecord(int port)
{
    JobRecord record;
    record.start = QDateTime(QDate(2026, 12, 15), QTime(9, 30, 0, 250), Qt::UTC);
    record.end = record.start.addMSecs(12500);
    record.host = QStringLiteral("line-3");
    record.portName = QStringLiteral("COM%1").arg(port);
    record.device = QStringLiteral("/dev/ttyUSB%1").arg(port);
    record.chip = QStringLiteral("TQ432");
    record.xtal = QStringLiteral("27 MHz");
    record.flashIf = QStringLiteral("SPI Flash");
    record.memType = QStringLiteral("DDRAM");
    record.memSize = QStringLiteral("128Mbit");
    record.sdramMode = QStringLiteral("full-page");
    record.mode = QStringLiteral("download");
    record.sectionName = QStringLiteral("Main Code");
    record.sectionStart = 0x10000;
    record.sectionSize = 0x120000;
    record.fileName = QStringLiteral("firmware.bin");
    record.fileSize = 100000;
    record.fileSha256 = QStringLiteral("ab").repeated(32);
    record.wireBytesSent = 61234;
    record.wireBytesReceived = 1200;
    record.verify = QStringLiteral("passed");
    record.status = QStringLiteral("Mission completed");
    record.stage = 'O';
    record.exitCode = 0;
    return record;
}
