// The line's report on a real PostgreSQL server (the report's figures
// against the database: reportchecks.h), and the window's count of a shift
// from a server that goes away and comes back.
#include "records/linedatabase.h"
#include "records/shiftcounter.h"
#include "support/postgresserver.h"
#include "tests/records/reportchecks.h"

#include <QSignalSpy>

namespace {

// A new database on the test's server, with the line's schema.
struct PostgresLine
{
    bool open(QString* reason)
    {
        PostgresServer* server = PostgresServer::shared(reason);
        if (!server)
            return false;
        QString error;
        const std::optional<RecordTarget> target = ParseRecordTarget(server->createDatabase(), &error);
        const bool opened =
            target && OpenLineDatabase(*target, &connection, &error) == LineDatabaseFailure::None;
        if (!opened)
            ADD_FAILURE() << error.toStdString();
        return opened;
    }
    QSqlDatabase& db() { return connection.db(); }

    SqlConnection connection;
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Postgres, LineReport, PostgresLine);

namespace {

ShiftCount nextCount(QSignalSpy& counted)
{
    EXPECT_TRUE(counted.wait(20000));
    return counted.isEmpty() ? ShiftCount() : counted.takeFirst().at(0).value<ShiftCount>();
}

// The counts come from the server; while it is away the count says why,
// and once it is back the counts come again.
TEST(ShiftCounterOnAServer, SaysWhyWhileTheServerIsAwayAndCountsWhenItIsBack)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    QString error;
    const RecordTarget target = *ParseRecordTarget(server->createDatabase(), &error);
    SqlConnection connection;
    ASSERT_EQ(OpenLineDatabase(target, &connection, &error), LineDatabaseFailure::None)
        << error.toStdString();
    JobRecord record = finishedJob(1);
    record.start = QDateTime::currentDateTime();
    record.end = record.start.addSecs(1);
    ASSERT_TRUE(insertRow(connection.db(), MakeUnitRow(record, testStation()), &error))
        << error.toStdString();
    connection.close();

    ShiftCounter counter(target, testStation().station, {});
    QSignalSpy counted(&counter, &ShiftCounter::counted);
    counter.refresh();
    ShiftCount count = nextCount(counted);
    EXPECT_TRUE(count.error.isEmpty()) << count.error.toStdString();
    EXPECT_EQ(count.passed, 1);

    ASSERT_TRUE(server->stop());
    counter.refresh();
    count = nextCount(counted);
    ASSERT_TRUE(server->start());
    EXPECT_FALSE(count.error.isEmpty()) << "the count says the server did not answer";

    counter.refresh();
    count = nextCount(counted);
    EXPECT_TRUE(count.error.isEmpty()) << count.error.toStdString();
    EXPECT_EQ(count.passed, 1);
}

} // namespace
