#pragma once

// The line's identity pools for the record suites: [Unit] settings as a
// configuration gives them, a reservation waited for as a station port
// waits for it, and the record of a board that says what became of its
// values.

#include "config/configmodel.h"
#include "image/unitidentity.h"
#include "records/lineidentities.h"
#include "tests/records/recordsamples.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <optional>

// Serials QV0001... from first to last at 0x10000, MAC addresses from
// 02:00:5E:10:00:00 on at 0x10020, and more [Unit] lines where given.
inline UnitSettings unitSettings(int first, int last, const QByteArray& more = QByteArray())
{
    const QByteArray unit = "SerialTemplate=QV{counter:4}\r\nSerialFirst=" + QByteArray::number(first) +
                            "\r\nSerialLast=" + QByteArray::number(last) +
                            "\r\nSerialAddress=0x00010000\r\nMacFirst=02:00:5E:10:00:00\r\n"
                            "MacLast=02:00:5E:10:FF:FF\r\nMacAddress=0x00010020\r\n" +
                            more;
    QString error;
    const std::optional<UnitSettings> settings =
        ReadUnitSettings(ConfigModel(IniFile("[Config]\r\n[Unit]\r\n" + unit)), &error);
    EXPECT_TRUE(settings) << error.toStdString();
    return settings.value_or(UnitSettings());
}

// Reserves as a station port does, and waits for the answer.
inline IdentitySource::Answer reserveNow(IdentitySource& source, const QString& unitId,
                                         const QString& label = QString())
{
    QObject context;
    std::optional<IdentitySource::Answer> answer;
    source.reserve({unitId, label, QStringLiteral("COM1")}, &context,
                   [&answer](const IdentitySource::Answer& given) { answer = given; });
    QElapsedTimer clock;
    clock.start();
    while (!answer && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(answer) << "no answer came";
    return answer.value_or(IdentitySource::Answer());
}

// The record of the board whose job unitId reserved identity: its outcome
// (IdentityOutcome), and the values where the image went out.
inline JobRecord boardRecord(const QString& unitId, const IdentitySource::Answer& answer, const char* outcome,
                             const QString& label = QString())
{
    const bool passed = QLatin1String(outcome) == QLatin1String(IdentityOutcome::Committed);
    JobRecord record = finishedJob(1, passed ? 0 : 1);
    record.unitId = unitId;
    record.board.label = label;
    record.board.identityOutcome = QLatin1String(outcome);
    if (answer.identity && QLatin1String(outcome) != QLatin1String(IdentityOutcome::Returned)) {
        record.board.serial = answer.identity->serial;
        record.board.mac = MacText(*answer.identity->mac);
    }
    return record;
}

inline QString newUnitId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
