// The window's count of the current shift, read from the station's own
// SQLite database as the operator sees it beside the count of the boards
// since the window opened: the station's own boards of this shift only,
// read again after each board of a Repeat loop against a simulated board,
// and the same as the database's shift view says.
#include "tests/widgets/windowfixture.h"

#include "records/linedatabase.h"
#include "records/recordschema.h"
#include "records/shifts.h"
#include "tests/records/recordsamples.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QSqlError>
#include <QTest>

namespace {

// Two shifts around this moment, so that the current one lasts an hour
// either way of it: "Current" began an hour ago, "Next" begins in an hour.
QByteArray shiftsAroundNow()
{
    const QTime now = QTime::currentTime();
    return "Shifts=" + now.addSecs(-3600).toString(QStringLiteral("HH:mm")).toLatin1() + " Current, " +
           now.addSecs(3600).toString(QStringLiteral("HH:mm")).toLatin1() + " Next";
}

class WindowShift : public WindowTest
{
protected:
    QByteArray stationConfig(const QByteArray& shifts)
    {
        return quickConfig(
            {{"[Config]", "[Config]\r\nJobRecord=station.db\r\nStation=station-w\r\n" + shifts}});
    }

    // Boards recorded before the window opens, minutes ago, by station.
    void recordEarlier(const QString& station, int minutesAgo, int exitCode)
    {
        SqlConnection connection;
        QString error;
        ASSERT_TRUE(
            connection.openSqlite(path(QStringLiteral("station.db")), &error) &&
            PrepareSchema(connection.db(), SqlDialect::Sqlite, QStringLiteral("The test's database"), &error))
            << error.toStdString();
        JobRecord record = finishedJob(1, exitCode);
        record.start = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
        record.end = record.start.addSecs(15);
        QSqlQuery insert(connection.db());
        insert.prepare(InsertUnitStatement());
        for (const QVariant& value : MakeUnitRow(record, testStation(station)).values)
            insert.addBindValue(value);
        ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
    }

    QString shiftText() const { return label("shiftTally")->text(); }
};

TEST_F(WindowShift, CountsTheStationsBoardsOfTheShiftAfterEachBoardAsTheDatabaseHoldsThem)
{
    // This station's boards of this shift (one failed), one of the shift
    // before, and another station's of this shift.
    recordEarlier(QStringLiteral("station-w"), 30, 0);
    recordEarlier(QStringLiteral("station-w"), 20, 1);
    recordEarlier(QStringLiteral("station-w"), 90, 0);
    recordEarlier(QStringLiteral("station-x"), 10, 0);
    const QByteArray shifts = shiftsAroundNow();
    startBoardAt(41, {QStringLiteral("error:M#2")}, 200);
    ASSERT_TRUE(openWindow(stationConfig(shifts)));
    EXPECT_TRUE(label("shiftTally")->isVisible());
    ASSERT_TRUE(processEventsUntil([this] { return shiftText().contains(QLatin1String("passed")); }, 10000));
    EXPECT_EQ(shiftText(), QStringLiteral("Shift Current: 1 passed \u00b7 1 failed \u00b7 50.0 %"));
    EXPECT_TRUE(label("shiftTally")->toolTip().contains(QLatin1String("station.db")))
        << label("shiftTally")->toolTip().toStdString();

    // Three boards, the second fails: each one is counted as it ends.
    chooseInList(list("serialPortList"), QStringLiteral("COM41"));
    chooseMode(QStringLiteral("Erase"));
    chooseSection(QLatin1String(Logo.name));
    QTest::mouseClick(m_window->findChild<QCheckBox*>(QStringLiteral("repeatBox")), Qt::LeftButton);
    clickAction();
    QStringList seen{shiftText()};
    ASSERT_TRUE(processEventsUntil([&] {
        if (seen.back() != shiftText())
            seen << shiftText();
        return label("stationTally")->text() == QStringLiteral("Boards: 2 passed \u00b7 1 failed") &&
               shiftText() == QStringLiteral("Shift Current: 3 passed \u00b7 2 failed \u00b7 60.0 %");
    })) << shiftText().toStdString()
        << " / " << label("stationTally")->text().toStdString();
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_GE(seen.size(), 3) << seen.join(" | ").toStdString() << ": counted after each board";

    // The database's own shift view says the same of this station's shift.
    SqlConnection connection;
    QString error;
    const RecordTarget target = *ParseRecordTarget(path(QStringLiteral("station.db")), &error);
    ASSERT_EQ(OpenLineDatabase(target, &connection, &error), LineDatabaseFailure::None)
        << error.toStdString();
    const std::vector<Shift> configured = *ParseShifts(QString::fromLatin1(shifts.mid(7)), &error);
    ASSERT_TRUE(StoreShifts(connection.db(), configured, &error)) << error.toStdString();
    const ShiftSpan span = ShiftAt(configured, WallClockNow());
    const std::vector<QVariantMap> rows =
        rowsOf(connection.db(),
               QStringLiteral("SELECT passed, failed FROM yield_by_shift WHERE station = 'station-w' "
                              "AND shift = 'Current' AND shift_day = '%1'")
                   .arg(span.day.toString(Qt::ISODate)));
    ASSERT_EQ(rows.size(), 1u);
    const int passed = rows[0].value("passed").toInt();
    const int failed = rows[0].value("failed").toInt();
    EXPECT_EQ(
        shiftText(),
        QStringLiteral("Shift Current: %1 passed \u00b7 %2 failed \u00b7 60.0 %").arg(passed).arg(failed));
}

// Only a database's count is shown: a file of JSON lines has none, and a
// database not yet written counts no board and is not made by the count.
TEST_F(WindowShift, IsShownOnlyForADatabaseAndMakesNone)
{
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nJobRecord=units.jsonl"}})));
    EXPECT_FALSE(label("shiftTally")->isVisible());

    ASSERT_TRUE(openWindow(stationConfig(QByteArray())));
    EXPECT_TRUE(label("shiftTally")->isVisible());
    ASSERT_TRUE(processEventsUntil([this] { return shiftText().contains(QLatin1String("passed")); }, 10000));
    EXPECT_EQ(shiftText(), QStringLiteral("Today: 0 passed \u00b7 0 failed"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("station.db"))));

    // In the gang's layout, below the gang's count.
    ASSERT_TRUE(openWindow(quickConfig(
        {{"[Config]", "[Config]\r\nGangPorts=COM42,COM43\r\nJobRecord=station.db\r\nShifts=00:00 Day"}})));
    EXPECT_TRUE(label("shiftTally")->isVisible());
    EXPECT_GT(label("shiftTally")->y(), label("stationTally")->y() + label("stationTally")->height() - 2);
    ASSERT_TRUE(processEventsUntil([this] { return shiftText().contains(QLatin1String("passed")); }, 10000));
    EXPECT_EQ(shiftText(), QStringLiteral("Shift Day: 0 passed \u00b7 0 failed"));
}

} // namespace
