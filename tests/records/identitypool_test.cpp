// The identity pools of a station's own SQLite database, through the parts
// a station uses: LineIdentities reserves as a station port asks, the record
// store says what became of each board's values. Every value is issued
// once, in order; a range that is used up stops, never wraps; a value given
// back is issued again, a spoiled one never; a board back for rework gets
// its earlier identity; what a stopped station reserved is spoiled at its
// next start; and an older database gains the pools and keeps its units.
#include "records/identitytables.h"
#include "records/lineidentities.h"
#include "records/recordschema.h"
#include "records/recordstore.h"
#include "tests/records/identitysamples.h"

#include <QSet>
#include <QSqlError>
#include <QTemporaryDir>

#include "tests/records/qtprinting.h"

#include <gtest/gtest.h>

namespace {

// Each test gets its own fixture and so its own empty directory. The pools and the store are
// opened separately on one database file and know of each other only through its rows, which is
// what the tests exercise.
class IdentityPools : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against a path that
    // does not exist.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString database() const { return m_dir.filePath(QStringLiteral("station.db")); }

    // EXPECT is used because the ASSERT macros need a function that returns void. A failed open
    // therefore comes back as a null pointer, and the caller has to check it before reserving. The
    // notice is copied out only for tests that ask for it.
    std::unique_ptr<LineIdentities> openPools(const UnitSettings& settings, QString* notice = nullptr)
    {
        QString error;
        QString told;
        std::unique_ptr<LineIdentities> pools =
            LineIdentities::open(settings, database(), testStation(), &told, &error);
        EXPECT_TRUE(pools) << error.toStdString();
        if (notice)
            *notice = told;
        return pools;
    }

    std::unique_ptr<RecordStore> openStore()
    {
        QString error;
        std::unique_ptr<RecordStore> store = RecordStore::open(database(), testStation(), &error);
        EXPECT_TRUE(store) << error.toStdString();
        return store;
    }

    // The ASSERT leaves only this helper, not the test that called it: a record that could not be
    // stored marks the test as failed, but its next lines still run.
    void storeRecord(RecordStore& store, const JobRecord& record)
    {
        QString error;
        ASSERT_TRUE(store.store(record, &error)) << error.toStdString();
    }

    // Reads through a connection of its own, so it sees what the pools and the store have
    // committed to the file, not what they hold in memory. The rows come back as maps keyed by
    // column name.
    std::vector<QVariantMap> rows(const QString& statement)
    {
        SqlConnection connection;
        QString error;
        EXPECT_TRUE(connection.openSqlite(database(), &error)) << error.toStdString();
        return rowsOf(connection.db(), statement);
    }

    // Removes the directory when it is destroyed. As a member it outlives the locals of the test
    // body, so the pools and stores opened there are gone before their file is.
    QTemporaryDir m_dir;
};

// Serials 7 to 9 give three values while the MAC range holds 65536, so the serials alone decide
// when the fourth board is refused.
TEST_F(IdentityPools, EveryValueIsIssuedOnceInOrderAndAUsedUpRangeStopsWithoutWrapping)
{
    const std::unique_ptr<RecordStore> store = openStore();
    const std::unique_ptr<LineIdentities> pools = openPools(unitSettings(7, 9));
    ASSERT_TRUE(store && pools);
    QStringList serials;
    // A set is enough for the MAC addresses: three different entries show that none was repeated,
    // while the list of serials shows the order.
    QSet<std::uint64_t> macs;
    for (int board = 0; board < 3; ++board) {
        const QString unit = newUnitId();
        const IdentitySource::Answer answer = reserveNow(*pools, unit);
        ASSERT_TRUE(answer.identity) << answer.error.toStdString();
        EXPECT_FALSE(answer.identity->rework);
        serials << answer.identity->serial;
        macs.insert(*answer.identity->mac);
        // The record carries the unit id that the reservation was made under, which ties the
        // outcome to the reserved values.
        storeRecord(*store, boardRecord(unit, answer, IdentityOutcome::Committed));
    }
    EXPECT_EQ(serials, (QStringList{"QV0007", "QV0008", "QV0009"}));
    EXPECT_EQ(macs, (QSet<std::uint64_t>{0x02005E100000ull, 0x02005E100001ull, 0x02005E100002ull}));

    // After QV0009 a counter that wrapped would offer QV0007 again. The refusal must also set
    // exhausted, which tells a used-up range from a refusal for another reason, such as a label
    // already in use.
    const IdentitySource::Answer fourth = reserveNow(*pools, newUnitId());
    EXPECT_FALSE(fourth.identity);
    EXPECT_TRUE(fourth.exhausted);
    EXPECT_TRUE(fourth.error.contains(QLatin1String("used up"))) << fourth.error.toStdString();
    EXPECT_TRUE(fourth.error.contains(QLatin1String("SerialFirst"))) << fourth.error.toStdString();
    // Three boards with a serial and a MAC address each make six rows. The MAC pool still had
    // values for the fourth board, so a seventh row would mean that half of its reservation had
    // stayed behind.
    EXPECT_EQ(rows(QStringLiteral("SELECT * FROM identities")).size(), 6u) << "nothing of the refused board";

    // A station that starts on the used-up range is refused before any port.
    QString notice;
    QString error;
    EXPECT_FALSE(LineIdentities::open(unitSettings(7, 9), database(), testStation(), &notice, &error));
    EXPECT_TRUE(error.contains(QLatin1String("used up"))) << error.toStdString();
}

// Of the range 1 to 6, the first three boards take 1, 2 and 3. Then 1 is given back and issued
// again, 2 is lost for good, and 4, 5 and 6 follow.
TEST_F(IdentityPools, AValueGivenBackIsIssuedAgainAndASpoiledOneNever)
{
    const std::unique_ptr<RecordStore> store = openStore();
    const std::unique_ptr<LineIdentities> pools = openPools(unitSettings(1, 6));
    ASSERT_TRUE(store && pools);
    // Three boards at once; the first failed before its image went out, the
    // second after, the third passed.
    const char* outcomes[] = {IdentityOutcome::Returned, IdentityOutcome::Spoiled,
                              IdentityOutcome::Committed};
    // All three boards reserve before any record is stored. With one board at a time, QV0001 would
    // already be free again when the second board asked, and the outcomes would not fall on three
    // different values.
    std::vector<std::pair<QString, IdentitySource::Answer>> boards;
    for (int board = 0; board < 3; ++board) {
        const QString unit = newUnitId();
        boards.emplace_back(unit, reserveNow(*pools, unit));
        ASSERT_TRUE(boards.back().second.identity) << boards.back().second.error.toStdString();
    }
    for (int board = 0; board < 3; ++board)
        storeRecord(*store, boardRecord(boards[board].first, boards[board].second, outcomes[board]));
    // The value given back comes first, then the next after the highest.
    for (const char* serial : {"QV0001", "QV0004"}) {
        const QString unit = newUnitId();
        const IdentitySource::Answer answer = reserveNow(*pools, unit);
        ASSERT_TRUE(answer.identity) << answer.error.toStdString();
        EXPECT_EQ(answer.identity->serial, QLatin1String(serial));
        storeRecord(*store, boardRecord(unit, answer, IdentityOutcome::Committed));
    }
    // By now QV0001, QV0003 and QV0004 are committed, which makes three issued, and QV0002 is the
    // one spoiled. Nothing counts as returned, because QV0001 went out again, and 6 - 4 leaves two
    // values.
    const std::vector<QVariantMap> figures =
        rows(QStringLiteral("SELECT * FROM identity_figures WHERE kind = 'serial'"));
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].value("issued").toInt(), 3);
    EXPECT_EQ(figures[0].value("spoiled").toInt(), 1);
    EXPECT_EQ(figures[0].value("returned").toInt(), 0);
    EXPECT_EQ(figures[0].value("values_left").toInt(), 2);

    // To the end of the range, the spoiled value never comes again.
    QStringList rest;
    // No record is stored for these boards, so their values stay reserved and cannot come round
    // again. The loop ends with the first refusal, after QV0005 and QV0006.
    for (;;) {
        const IdentitySource::Answer answer = reserveNow(*pools, newUnitId());
        if (!answer.identity)
            break;
        rest << answer.identity->serial;
    }
    EXPECT_EQ(rest, (QStringList{"QV0005", "QV0006"}));
}

// Each job has a new unit id, so the label is the only thing that links the second job to the
// first. The settings give a LabelPattern that L1 and L2 match.
TEST_F(IdentityPools, ABoardBackForReworkGetsItsEarlierIdentity)
{
    const std::unique_ptr<RecordStore> store = openStore();
    const std::unique_ptr<LineIdentities> pools = openPools(unitSettings(1, 100, "LabelPattern=^L[0-9]+$"));
    ASSERT_TRUE(store && pools);
    const QString first = newUnitId();
    const IdentitySource::Answer earlier = reserveNow(*pools, first, QStringLiteral("L1"));
    ASSERT_TRUE(earlier.identity) << earlier.error.toStdString();
    storeRecord(*store, boardRecord(first, earlier, IdentityOutcome::Spoiled, QStringLiteral("L1")));

    // Back after a failure: the same values, even the spoiled ones, which
    // its flash may hold; it passes now, and they are committed.
    const QString rework = newUnitId();
    const IdentitySource::Answer again = reserveNow(*pools, rework, QStringLiteral("L1"));
    ASSERT_TRUE(again.identity) << again.error.toStdString();
    EXPECT_TRUE(again.identity->rework);
    EXPECT_EQ(again.identity->serial, earlier.identity->serial);
    EXPECT_EQ(again.identity->mac, earlier.identity->mac);
    storeRecord(*store, boardRecord(rework, again, IdentityOutcome::Committed, QStringLiteral("L1")));
    // Two rows, the serial and the MAC address, must have moved from spoiled to committed. The
    // count of all rows below shows that the rework job took over these rows and added none.
    EXPECT_EQ(
        rows(QStringLiteral("SELECT * FROM identities WHERE label = 'L1' AND state = 'committed'")).size(),
        2u);
    EXPECT_EQ(rows(QStringLiteral("SELECT * FROM identities")).size(), 2u) << "no new value";

    // A label whose board's job holds its identity now belongs to that
    // board: another board with it is refused.
    const IdentitySource::Answer held = reserveNow(*pools, newUnitId(), QStringLiteral("L2"));
    ASSERT_TRUE(held.identity) << held.error.toStdString();
    // No record has been stored for the first L2 board, so its values are still reserved when a
    // second unit id comes with the same label. This is not rework, and the range has plenty left,
    // hence exhausted stays false.
    const IdentitySource::Answer twice = reserveNow(*pools, newUnitId(), QStringLiteral("L2"));
    EXPECT_FALSE(twice.identity);
    EXPECT_FALSE(twice.exhausted);
    EXPECT_TRUE(twice.error.contains(QLatin1String("belongs to another board"))) << twice.error.toStdString();
}

// Two boards reserve, which makes four rows. One reservation is made to look like that of a dead
// process, so the next start has to tell the two apart: it spoils two rows and leaves two alone.
TEST_F(IdentityPools, WhatAStoppedStationReservedIsSpoiledAtItsNextStart)
{
    const std::unique_ptr<RecordStore> store = openStore();
    QString firstUnit;
    QString serial;
    {
        const std::unique_ptr<LineIdentities> pools = openPools(unitSettings(1, 10));
        ASSERT_TRUE(pools);
        firstUnit = newUnitId();
        const IdentitySource::Answer answer = reserveNow(*pools, firstUnit);
        ASSERT_TRUE(answer.identity) << answer.error.toStdString();
        serial = answer.identity->serial;
        // This process still runs: its reservation of another job stays.
        ASSERT_TRUE(reserveNow(*pools, newUnitId()).identity);
    }
    // The first one's process was killed in the middle of its job.
    {
        // A real kill would end the test as well, so only the holder of the first unit's rows is
        // rewritten. The block closes this connection before the pools are opened again, and the
        // query, declared after the connection, is destroyed before it, as Qt requires.
        SqlConnection connection;
        QString error;
        ASSERT_TRUE(connection.openSqlite(database(), &error)) << error.toStdString();
        QSqlQuery query(connection.db());
        query.prepare(QStringLiteral("UPDATE identities SET holder = '999999999:1' WHERE unit_id = ?"));
        query.addBindValue(firstUnit);
        ASSERT_TRUE(query.exec());
    }
    QString notice;
    const std::unique_ptr<LineIdentities> pools = openPools(unitSettings(1, 10), &notice);
    ASSERT_TRUE(pools);
    // The notice counts values, not boards: one board's serial and MAC address make two.
    EXPECT_TRUE(notice.contains(QLatin1String("2 identity value(s)"))) << notice.toStdString();
    EXPECT_EQ(rows(QStringLiteral("SELECT * FROM identities WHERE state = 'spoiled'")).size(), 2u);
    EXPECT_EQ(rows(QStringLiteral("SELECT * FROM identities WHERE state = 'reserved'")).size(), 2u);
    const IdentitySource::Answer next = reserveNow(*pools, newUnitId());
    ASSERT_TRUE(next.identity) << next.error.toStdString();
    // QV0001 is spoiled and QV0002 is still held by the running process, so the next free serial
    // is the third.
    EXPECT_EQ(next.identity->serial, QStringLiteral("QV0003"));
    EXPECT_NE(next.identity->serial, serial);
}

// With four values and LowWarning=2, three are left after the first board and nothing is said. The
// second board leaves two, which already reaches the limit, the third leaves one, and the fourth
// takes the last.
TEST_F(IdentityPools, ARangeThatRunsLowIsToldInAdvance)
{
    const std::unique_ptr<LineIdentities> pools = openPools(unitSettings(1, 4, "LowWarning=2"));
    ASSERT_TRUE(pools);
    QStringList notices;
    for (int board = 0; board < 4; ++board)
        notices << reserveNow(*pools, newUnitId()).lowNotice;
    EXPECT_TRUE(notices[0].isEmpty()) << notices[0].toStdString();
    EXPECT_TRUE(notices[1].contains(QLatin1String("Only 2 of the serial numbers")))
        << notices[1].toStdString();
    EXPECT_TRUE(notices[2].contains(QLatin1String("Only 1 of"))) << notices[2].toStdString();
    EXPECT_TRUE(notices[3].contains(QLatin1String("The last of"))) << notices[3].toStdString();
    QString notice;
    QString error;
    EXPECT_FALSE(
        LineIdentities::open(unitSettings(1, 4, "LowWarning=2"), database(), testStation(), &notice, &error));
    // The four reservations still stand, so widening the range to 6 leaves 6 - 4 = 2 values. That
    // equals LowWarning, and the notice comes at the opening, before any board asks.
    const std::unique_ptr<LineIdentities> wider = openPools(unitSettings(1, 6, "LowWarning=2"), &notice);
    EXPECT_TRUE(notice.contains(QLatin1String("Only 2 of"))) << "said at the start: " << notice.toStdString();
}

TEST_F(IdentityPools, OnlyADatabaseCanHandOutIdentities)
{
    // The record target and settings to open with, and a piece of the error text that shows the
    // refusal had the expected reason.
    struct Case
    {
        QString record;
        UnitSettings settings;
        const char* says;
    };
    // The last case needs its own configuration, because unitSettings() takes int limits and a
    // four-digit counter. Its SerialLast is 2^64 - 1, a number of 20 digits, while an SQLite
    // integer is signed and ends at 2^63 - 1.
    const Case cases[] = {
        {m_dir.filePath(QStringLiteral("units.jsonl")), unitSettings(1, 9), "JSON lines"},
        {QString(), unitSettings(1, 9), "give the job record"},
        {database(),
         [] {
             QString error;
             return ReadUnitSettings(
                        ConfigModel(IniFile("[Unit]\r\nSerialTemplate={counter:20}\r\nSerialLast="
                                            "18446744073709551615\r\nSerialAddress=0x0\r\n")),
                        &error)
                 .value_or(UnitSettings());
         }(),
         "larger than the line's database keeps"},
    };
    // The notice and the error are new for each case, so a message left by one case cannot satisfy
    // the check of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        QString notice;
        QString error;
        EXPECT_FALSE(LineIdentities::open(c.settings, c.record, testStation(), &notice, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
    }
}

// A database that an older program made keeps its units; the identities'
// columns and tables are added in the same migration.
TEST_F(IdentityPools, ADatabaseOfVersionOneGainsThePoolsAndKeepsItsUnits)
{
    {
        SqlConnection connection;
        QString error;
        ASSERT_TRUE(connection.openSqlite(database(), &error)) << error.toStdString();
        // The columns id and recorded_at go into the table but not into names, so the INSERT below
        // leaves both to the database to fill.
        QStringList columns{QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT")};
        QStringList names;
        // The first 34 entries of UnitColumns() stand for the old table. This holds only while new
        // columns are appended after them: one inserted earlier would change what version one
        // looks like here.
        for (const UnitColumn& column : UnitColumns().first(34)) {
            columns << QStringLiteral("%1 %2").arg(QLatin1String(column.name),
                                                   ColumnType(column.kind, SqlDialect::Sqlite));
            names << QLatin1String(column.name);
        }
        columns << QStringLiteral("recorded_at TEXT NOT NULL DEFAULT ''");
        const JobRecord old = finishedJob(3);
        const UnitRow row = MakeUnitRow(old, testStation());
        QSqlQuery query(connection.db());
        ASSERT_TRUE(
            query.exec(QStringLiteral("CREATE TABLE units (%1)").arg(columns.join(QStringLiteral(", ")))));
        ASSERT_TRUE(
            query.exec(QStringLiteral("CREATE TABLE shifts (name TEXT PRIMARY KEY, starts_at TEXT)")));
        ASSERT_TRUE(
            query.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at "
                                      "TEXT, program_version TEXT NOT NULL)")));
        // This row marks the database as version 1; the highest version read after the opening
        // must have risen from it to SchemaVersion.
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO schema_version VALUES (1, '2026-01-01', '1.0')")));
        query.prepare(QStringLiteral("INSERT INTO units (%1) VALUES (%2)")
                          .arg(names.join(QStringLiteral(", ")),
                               QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", "))));
        // Values are bound by position, so row.values has to follow the order of UnitColumns().
        // MakeUnitRow() builds a row for the present schema, and the values after the first 34
        // have no place in the old table.
        for (std::size_t i = 0; i < 34; ++i)
            query.addBindValue(row.values[i]);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
    // Opening the store brings the schema up to date. The hand-made connection was closed with the
    // block above, so it holds nothing open on the file meanwhile.
    const std::unique_ptr<RecordStore> store = openStore();
    ASSERT_TRUE(store);
    // The one row found is the old unit. It was never given an identity, so its serial has to read
    // as NULL.
    const std::vector<QVariantMap> units = rows(QStringLiteral("SELECT unit_id, serial, label FROM units"));
    ASSERT_EQ(units.size(), 1u);
    EXPECT_TRUE(units[0].value("serial").isNull());
    const std::vector<QVariantMap> versions =
        rows(QStringLiteral("SELECT MAX(version) AS version FROM schema_version"));
    EXPECT_EQ(versions[0].value("version").toInt(), SchemaVersion);
    const std::unique_ptr<LineIdentities> pools = openPools(unitSettings(1, 9));
    ASSERT_TRUE(pools);
    EXPECT_TRUE(reserveNow(*pools, newUnitId()).identity);
}

} // namespace
