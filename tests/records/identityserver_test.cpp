// The identity pools that a line of stations shares on a real PostgreSQL
// server (tests/support/postgresserver.h): stations that reserve at the
// same moment never get the same value; a server that is away gives no
// identity and says why, and one that is back does again; what became of a
// board's values reaches the server through the station's outbox.
#include "records/identitytables.h"
#include "records/lineidentities.h"
#include "records/recordstore.h"
#include "support/postgresserver.h"
#include "tests/records/identitysamples.h"

#include <QSet>
#include <QTemporaryDir>

#include "tests/records/qtprinting.h"

#include <gtest/gtest.h>

namespace {

// The helpers take a URL because every test creates its own database on the server. Its serials
// therefore start at the first of the range, whatever other tests have reserved.
class ServerIdentities : public ::testing::Test
{
protected:
    std::unique_ptr<LineIdentities> openPools(const QString& url, const UnitSettings& settings,
                                              const QString& station = QStringLiteral("station-3"))
    {
        QString notice;
        QString error;
        std::unique_ptr<LineIdentities> pools =
            LineIdentities::open(settings, url, testStation(station), &notice, &error);
        EXPECT_TRUE(pools) << error.toStdString();
        return pools;
    }

    // Parses the URL as the program does and reads over a separate connection, so it sees what the
    // server has committed. The && keeps a target that did not parse from being used, and error
    // then holds the reason of whichever step failed.
    std::vector<QVariantMap> rows(const QString& url, const QString& statement)
    {
        QString error;
        const std::optional<RecordTarget> target = ParseRecordTarget(url, &error);
        SqlConnection connection;
        EXPECT_TRUE(target &&
                    connection.openPostgres(target->server, QStringLiteral("The test server"), &error))
            << error.toStdString();
        return rowsOf(connection.db(), statement);
    }

    // Holds the outbox file of the test that opens a RecordStore; the pools themselves keep
    // nothing here.
    QTemporaryDir m_dir;
};

// Four stations, each with its own connection on its own thread, ask for
// thirty boards' values at the same moment.
TEST_F(ServerIdentities, StationsReservingAtOnceNeverShareAValue)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    constexpr int Stations = 4;
    constexpr int Boards = 30;
    std::vector<std::unique_ptr<LineIdentities>> stations;
    for (int i = 0; i < Stations; ++i) {
        // Together the stations ask for 4 * 30 = 120 values out of 9999, so none can be refused
        // for a used-up range, and any missing identity is a real failure.
        stations.push_back(openPools(url, unitSettings(1, 9999), QStringLiteral("station-%1").arg(i)));
        ASSERT_TRUE(stations.back());
    }
    QObject context;
    std::vector<IdentitySource::Answer> answers;
    // reserve() does not wait for its answer, so all 120 requests are made, going round the
    // stations, before the first answer is waited for. That is what makes the reservations
    // overlap.
    for (int board = 0; board < Boards; ++board) {
        for (const auto& station : stations)
            station->reserve({newUnitId(), QString(), QStringLiteral("COM1")}, &context,
                             [&answers](const IdentitySource::Answer& answer) { answers.push_back(answer); });
    }
    QElapsedTimer clock;
    clock.start();
    // The answers arrive while events are processed. The time limit keeps a lost answer from
    // hanging the suite, and the count below then reports it.
    while (answers.size() < std::size_t(Stations * Boards) && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(answers.size(), std::size_t(Stations * Boards));
    // A value given to two boards would enter its set only once and leave it smaller than 120.
    QSet<QString> serials;
    QSet<std::uint64_t> macs;
    for (const IdentitySource::Answer& answer : answers) {
        ASSERT_TRUE(answer.identity) << answer.error.toStdString();
        serials.insert(answer.identity->serial);
        macs.insert(*answer.identity->mac);
    }
    EXPECT_EQ(serials.size(), Stations * Boards);
    EXPECT_EQ(macs.size(), Stations * Boards);
    EXPECT_TRUE(serials.contains(QStringLiteral("QV0001")) && serials.contains(QStringLiteral("QV0120")))
        << "the values from the range's first on, without gaps";
    // One serial row and one MAC row for each of the 120 boards make 240.
    EXPECT_EQ(rows(url, QStringLiteral("SELECT * FROM identities")).size(),
              std::size_t(2 * Stations * Boards));
}

TEST_F(ServerIdentities, NoIdentityWhileTheServerIsAwayAndAgainOnceItIsBack)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    const std::unique_ptr<LineIdentities> pools = openPools(url, unitSettings(1, 99));
    ASSERT_TRUE(pools);
    ASSERT_TRUE(reserveNow(*pools, newUnitId()).identity);
    ASSERT_TRUE(server->stop());
    const IdentitySource::Answer away = reserveNow(*pools, newUnitId());
    // The server is started again before anything is checked, and whether that worked is asserted
    // only later, so the answer given during the outage is judged in either case.
    const bool restarted = server->start();
    EXPECT_FALSE(away.identity);
    EXPECT_FALSE(away.exhausted);
    EXPECT_TRUE(away.error.contains(QLatin1String("nothing is sent to it"))) << away.error.toStdString();
    ASSERT_TRUE(restarted);
    // The same pools object must recover without being opened again. The first board took QV0001,
    // and QV0002 here shows that the attempt during the outage used up no value.
    const IdentitySource::Answer back = reserveNow(*pools, newUnitId());
    ASSERT_TRUE(back.identity) << back.error.toStdString();
    EXPECT_EQ(back.identity->serial, QStringLiteral("QV0002"));
}

// The board's record goes through the outbox; the server applies what it
// says to the values when it takes the record.
TEST_F(ServerIdentities, WhatBecameOfABoardsValuesReachesTheServerWithItsRecord)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    const std::unique_ptr<LineIdentities> pools = openPools(url, unitSettings(1, 99));
    QString error;
    const std::unique_ptr<RecordStore> store =
        RecordStore::open(url, testStation(), &error, m_dir.filePath(QStringLiteral("outbox.db")));
    ASSERT_TRUE(pools && store) << error.toStdString();
    // The returned value has to come last. Given back earlier, it could be issued to the next
    // board, depending on how fast its record reached the server, and there would no longer be
    // three rows in a fixed order.
    const char* outcomes[] = {IdentityOutcome::Committed, IdentityOutcome::Spoiled,
                              IdentityOutcome::Returned};
    for (const char* outcome : outcomes) {
        const QString unit = newUnitId();
        // A label for each outcome keeps the boards apart; with one label for all, the later ones
        // would be taken for the first board again.
        const IdentitySource::Answer answer = reserveNow(*pools, unit, QStringLiteral("L-%1").arg(outcome));
        ASSERT_TRUE(answer.identity) << answer.error.toStdString();
        ASSERT_TRUE(
            store->store(boardRecord(unit, answer, outcome, QStringLiteral("L-%1").arg(outcome)), &error))
            << error.toStdString();
    }
    // A successful store() does not yet mean that the server has the record, so the outbox must be
    // emptied before the server's tables are read.
    ASSERT_TRUE(store->finishForwarding(20000)) << store->waitingReason().toStdString();
    const std::vector<QVariantMap> values = rows(
        url,
        QStringLiteral("SELECT text, state, label FROM identities WHERE kind = 'serial' ORDER BY value"));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].value("state").toString(), QStringLiteral("committed"));
    EXPECT_EQ(values[1].value("state").toString(), QStringLiteral("spoiled"));
    EXPECT_EQ(values[2].value("state").toString(), QStringLiteral("returned"));
    EXPECT_TRUE(values[2].value("label").isNull()) << "a value given back is no board's";
    // Ordered by id, the units come in the order in which they were stored, so each lines up with
    // the value of the same index above. The third has a row too, but boardRecord() gives no
    // serial for a returned value.
    const std::vector<QVariantMap> units =
        rows(url, QStringLiteral("SELECT serial, label FROM units ORDER BY id"));
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].value("serial").toString(), values[0].value("text").toString());
    EXPECT_TRUE(units[2].value("serial").isNull()) << "its image never went out";
    // The value given back is the next one issued, on any station.
    const IdentitySource::Answer next = reserveNow(*pools, newUnitId());
    // The answer must be the third serial, QV0003, again and not QV0004.
    ASSERT_TRUE(next.identity);
    EXPECT_EQ(next.identity->serial, values[2].value("text").toString());
}

} // namespace
