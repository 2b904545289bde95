// Records bound for a real PostgreSQL server (tests/support/postgresserver.h)
// through the station's outbox: every unit on the server once and in order,
// a server that goes away and comes back, a wrong password, a database of a
// newer schema, several forwarders on one outbox, and a unit that the server
// took just before its forwarder was killed.
#include "records/serverstore.h"

#include "records/forwarder.h"
#include "records/outbox.h"
#include "records/recordschema.h"
#include "support/postgresserver.h"
#include "tests/records/linefigures.h"
#include "tests/records/recordsamples.h"

#include <QTemporaryDir>
#include <QUrl>

#include "tests/records/qtprinting.h"

#include <gtest/gtest.h>

namespace {

// How long a test lets the forwarding take at most; it ends as soon as
// nothing waits.
constexpr int ForwardMs = 20000;

class ServerStoreTest : public ::testing::Test
{
protected:
    std::unique_ptr<RecordStore> open(const QString& url, QString* error)
    {
        return RecordStore::open(url, testStation(), error, outboxPath());
    }
    QString outboxPath() const { return m_dir.filePath(QStringLiteral("outbox.db")); }

    // A connection to the database at url, as a dashboard would read it.
    bool connect(SqlConnection* connection, const QString& url)
    {
        QString error;
        const std::optional<RecordTarget> target = ParseRecordTarget(url, &error);
        return target && connection->openPostgres(target->server, QStringLiteral("The test server"), &error);
    }

    QTemporaryDir m_dir;
};

TEST_F(ServerStoreTest, EveryUnitReachesTheServerOnceAndInOrder)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    ASSERT_FALSE(url.isEmpty());
    QString error;
    const std::unique_ptr<RecordStore> store = open(url, &error);
    ASSERT_TRUE(store) << error.toStdString();
    EXPECT_TRUE(store->forwardsToServer());
    QStringList ids;
    for (int i = 0; i < 120; ++i) {
        const JobRecord record = finishedJob(i % 4 + 1, i % 7 == 3 ? 1 : 0, i % 60);
        ids << record.unitId;
        ASSERT_TRUE(store->store(record, &error)) << error.toStdString();
    }
    EXPECT_TRUE(store->finishForwarding(ForwardMs)) << store->waitingReason().toStdString();
    EXPECT_EQ(store->waiting(), 0);
    SqlConnection connection;
    ASSERT_TRUE(connect(&connection, url));
    EXPECT_EQ(unitIdsOf(connection.db()), ids);
    Outbox outbox;
    ASSERT_TRUE(outbox.open(outboxPath(), &error)) << error.toStdString();
    EXPECT_EQ(outbox.waiting(url), 0) << "what the server holds leaves the outbox";
}

TEST_F(ServerStoreTest, TheViewsGiveTheSameFiguresAsOnSqlite)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    QString error;
    const std::unique_ptr<RecordStore> store = open(url, &error);
    ASSERT_TRUE(store) << error.toStdString();
    for (const JobRecord& record : lineJobs())
        ASSERT_TRUE(store->store(record, &error)) << error.toStdString();
    ASSERT_TRUE(store->finishForwarding(ForwardMs)) << store->waitingReason().toStdString();
    SqlConnection connection;
    ASSERT_TRUE(connect(&connection, url));
    expectLineFigures(connection.db());
}

// The server goes away: units wait in the outbox and say why; once it is
// back they are forwarded, in order, each once.
TEST_F(ServerStoreTest, UnitsWaitWhileTheServerIsAwayAndFollowWhenItIsBack)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    QString error;
    const std::unique_ptr<RecordStore> store = open(url, &error);
    ASSERT_TRUE(store) << error.toStdString();
    QStringList ids;
    const auto storeOne = [&] {
        const JobRecord record = finishedJob(1);
        ids << record.unitId;
        ASSERT_TRUE(store->store(record, &error)) << error.toStdString();
    };
    storeOne();
    ASSERT_TRUE(store->finishForwarding(ForwardMs)) << store->waitingReason().toStdString();
    ASSERT_TRUE(server->stop());
    storeOne();
    storeOne();
    EXPECT_FALSE(store->finishForwarding(1500));
    EXPECT_EQ(store->waiting(), 2);
    EXPECT_TRUE(store->waitingReason().contains(QLatin1String("cannot be reached")))
        << store->waitingReason().toStdString();
    ASSERT_TRUE(server->start());
    storeOne();
    EXPECT_TRUE(store->finishForwarding(ForwardMs)) << store->waitingReason().toStdString();
    EXPECT_TRUE(store->waitingReason().isEmpty());
    SqlConnection connection;
    ASSERT_TRUE(connect(&connection, url));
    EXPECT_EQ(unitIdsOf(connection.db()), ids);
}

TEST_F(ServerStoreTest, AWrongPasswordLeavesTheUnitsWaitingAndSaysSo)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    qputenv("PGPASSWORD", "not-the-password");
    QString error;
    std::unique_ptr<RecordStore> store = open(url, &error);
    ASSERT_TRUE(store) << error.toStdString();
    const JobRecord record = finishedJob(1);
    ASSERT_TRUE(store->store(record, &error)) << error.toStdString();
    EXPECT_FALSE(store->finishForwarding(1500));
    EXPECT_EQ(store->waiting(), 1);
    EXPECT_TRUE(store->waitingReason().contains(QLatin1String("password authentication failed")))
        << store->waitingReason().toStdString();
    EXPECT_FALSE(store->waitingReason().contains(QLatin1String("not-the-password")));
    store.reset();
    // With the right password the next run forwards it.
    qputenv("PGPASSWORD", server->password().toUtf8());
    store = open(url, &error);
    ASSERT_TRUE(store) << error.toStdString();
    EXPECT_TRUE(store->finishForwarding(ForwardMs)) << store->waitingReason().toStdString();
    SqlConnection connection;
    ASSERT_TRUE(connect(&connection, url));
    EXPECT_EQ(unitIdsOf(connection.db()), QStringList{record.unitId});
}

TEST_F(ServerStoreTest, ADatabaseOfANewerSchemaIsLeftUntouched)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    SqlConnection connection;
    ASSERT_TRUE(connect(&connection, url));
    for (const QString& statement :
         {QStringLiteral("CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TIMESTAMPTZ, "
                         "program_version TEXT)"),
          QStringLiteral("INSERT INTO schema_version VALUES (%1, now(), '9.0')").arg(SchemaVersion + 1)}) {
        QSqlQuery query(connection.db());
        ASSERT_TRUE(query.exec(statement)) << statement.toStdString();
    }
    QString error;
    const std::unique_ptr<RecordStore> store = open(url, &error);
    ASSERT_TRUE(store) << error.toStdString();
    ASSERT_TRUE(store->store(finishedJob(1), &error)) << error.toStdString();
    EXPECT_FALSE(store->finishForwarding(1500));
    EXPECT_EQ(store->waiting(), 1);
    EXPECT_TRUE(store->waitingReason().contains(QLatin1String("newer than this program knows")))
        << store->waitingReason().toStdString() << store->waitingReason().toStdString();
    const std::vector<QVariantMap> tables = rowsOf(
        connection.db(),
        QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'"));
    ASSERT_EQ(tables.size(), 1u) << "nothing but its version table";
    EXPECT_EQ(rowsOf(connection.db(), QStringLiteral("SELECT * FROM schema_version")).size(), 1u);
}

// Two windows or command lines forward the same outbox at once; a unit that
// a killed forwarder had sent but not yet removed is sent again. The
// server keeps every unit once.
TEST_F(ServerStoreTest, SeveralForwardersOfOneOutboxKeepEachUnitOnce)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    QString error;
    QStringList ids;
    {
        // Queued while no forwarder runs: the target is the server's, but
        // the outbox is filled directly.
        Outbox outbox;
        ASSERT_TRUE(outbox.open(outboxPath(), &error)) << error.toStdString();
        for (int i = 0; i < 300; ++i) {
            const JobRecord record = finishedJob(i % 8 + 1);
            ids << record.unitId;
            ASSERT_TRUE(outbox.enqueue(url, MakeUnitRow(record, testStation()), &error))
                << error.toStdString();
        }
    }
    // The first ten are on the server already, as after a forwarder that was
    // killed between the server's commit and its outbox's.
    {
        SqlConnection connection;
        ASSERT_TRUE(connect(&connection, url));
        ASSERT_TRUE(PrepareSchema(connection.db(), SqlDialect::Postgres, QStringLiteral("test"), &error))
            << error.toStdString();
        Outbox outbox;
        ASSERT_TRUE(outbox.open(outboxPath(), &error)) << error.toStdString();
        for (const Outbox::Entry& entry : outbox.oldest(url, 10, &error)) {
            QSqlQuery insert(connection.db());
            insert.prepare(InsertUnitStatement());
            for (const QVariant& value : entry.row.values)
                insert.addBindValue(value);
            ASSERT_TRUE(insert.exec());
        }
    }
    std::unique_ptr<RecordStore> first = open(url, &error);
    std::unique_ptr<RecordStore> second = open(url, &error);
    ASSERT_TRUE(first && second) << error.toStdString();
    EXPECT_TRUE(first->finishForwarding(ForwardMs)) << first->waitingReason().toStdString();
    EXPECT_TRUE(second->finishForwarding(ForwardMs)) << second->waitingReason().toStdString();
    SqlConnection connection;
    ASSERT_TRUE(connect(&connection, url));
    EXPECT_EQ(unitIdsOf(connection.db()), ids);
}

} // namespace
