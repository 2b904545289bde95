/*
 * Builds a small fixed set of job records and compares what the database's views make of them with
 * figures worked out by hand. The caller stores the records of lineJobs() first and then passes
 * the open database to expectLineFigures(). The database must hold these jobs and no others, since
 * totals and row counts are compared exactly. The check also writes: it adds two shifts partway
 * through, so it is meant to run once on a fresh database.
 */
#pragma once

// The line's figures as the views give them, checked the same way on
// SQLite and on PostgreSQL: five jobs of one station, three passed on COM1,
// one failed in stage N on COM2, and one whose port did not open (no board).

#include "records/recordstore.h"
#include "tests/records/recordsamples.h"

#include <gtest/gtest.h>

inline std::vector<JobRecord> lineJobs()
{
    // The last argument is the start in seconds after the first job. Each job takes 12.5 seconds,
    // so the last board ends at 50 + 12.5 = 62.5, the span that the hourly rate is checked
    // against.
    std::vector<JobRecord> jobs{finishedJob(1, 0, 0), finishedJob(1, 0, 20), finishedJob(2, 1, 40),
                                finishedJob(1, 0, 50)};
    // This job starts at 55 and would stretch the span to 67.5 seconds if it counted as a board.
    // Without stage, file size and hash it must stay out of the board figures.
    JobRecord portFailed = finishedJob(2, 3, 55);
    portFailed.stage = 0;
    portFailed.status = QStringLiteral("Cannot open the port.");
    portFailed.fileSize.reset();
    portFailed.fileSha256.clear();
    jobs.push_back(portFailed);
    return jobs;
}

inline void expectLineFigures(QSqlDatabase& db)
{
    const std::vector<QVariantMap> station = rowsOf(db, QStringLiteral("SELECT * FROM yield_by_station"));
    ASSERT_EQ(station.size(), 1u);
    EXPECT_EQ(station[0].value("station").toString(), QStringLiteral("station-3"));
    EXPECT_EQ(station[0].value("boards").toInt(), 4);
    EXPECT_EQ(station[0].value("passed").toInt(), 3);
    EXPECT_EQ(station[0].value("failed").toInt(), 1);
    EXPECT_DOUBLE_EQ(station[0].value("first_pass_yield").toDouble(), 0.75);
    // Four boards in 62.5 seconds make 230.4 an hour; the check below allows a small difference
    // for rounding in the database's time arithmetic.
    EXPECT_DOUBLE_EQ(station[0].value("mean_seconds").toDouble(), 12.5);
    // Four boards from 09:30:00.250 to 09:31:02.750.
    EXPECT_NEAR(station[0].value("boards_per_hour").toDouble(), 4 * 3600.0 / 62.5, 1e-3);

    const std::vector<QVariantMap> ports = rowsOf(
        db, QStringLiteral("SELECT port_name, boards, passed, failed FROM yield_by_port ORDER BY port_name"));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].value("port_name").toString(), QStringLiteral("COM1"));
    EXPECT_EQ(ports[0].value("passed").toInt(), 3);
    // Two jobs ran on COM2, but only the one that failed in stage N had a board.
    EXPECT_EQ(ports[1].value("boards").toInt(), 1);
    EXPECT_EQ(ports[1].value("failed").toInt(), 1);

    const std::vector<QVariantMap> failures = rowsOf(db, QStringLiteral("SELECT * FROM failures_by_stage"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].value("stage").toString(), QStringLiteral("N"));
    EXPECT_EQ(failures[0].value("outcome").toString(), QStringLiteral("failed"));
    EXPECT_EQ(failures[0].value("status").toString(), QStringLiteral("Decompress file error"));
    EXPECT_EQ(failures[0].value("boards").toInt(), 1);

    const std::vector<QVariantMap> images =
        rowsOf(db, QStringLiteral("SELECT image_sha256, boards FROM yield_by_image WHERE boards > 0"));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].value("image_sha256").toString(), QStringLiteral("ab").repeated(32));
    EXPECT_EQ(images[0].value("boards").toInt(), 4);

    // Two shifts: every unit falls in the one whose start is the latest at
    // or before its time of day on the station's clock.
    QSqlQuery shifts(db);
    ASSERT_TRUE(
        shifts.exec(QStringLiteral("INSERT INTO shifts (name, starts_at) VALUES ('early', '00:00:00'), "
                                   "('late', '12:00:00')")));
    const std::vector<QVariantMap> units =
        rowsOf(db, QStringLiteral("SELECT time_of_day, shift, day, shift_day FROM unit_shifts"));
    // This view lists units, not boards, so the job whose port did not open is here as well; the
    // sums below come to four again.
    ASSERT_EQ(units.size(), 5u);
    for (const QVariantMap& unit : units) {
        const QString time = unit.value("time_of_day").toString();
        // Times compare correctly as text because they are padded with zeros. Noon itself,
        // 12:00:00, sorts after 12:00 and so counts as late.
        EXPECT_EQ(unit.value("shift").toString(),
                  time < QLatin1String("12:00") ? QStringLiteral("early") : QStringLiteral("late"))
            << time.toStdString();
        // The early shift starts at midnight, so no unit comes before the day's first shift and
        // belongs to the day before.
        EXPECT_EQ(unit.value("shift_day"), unit.value("day"));
    }
    const std::vector<QVariantMap> byShift =
        rowsOf(db, QStringLiteral("SELECT SUM(boards) AS boards FROM yield_by_shift"));
    ASSERT_EQ(byShift.size(), 1u);
    EXPECT_EQ(byShift[0].value("boards").toInt(), 4);
    const std::vector<QVariantMap> byDay =
        rowsOf(db, QStringLiteral("SELECT SUM(boards) AS boards FROM yield_by_day"));
    EXPECT_EQ(byDay[0].value("boards").toInt(), 4);
}
