// The record store's file back ends on real files: JSON lines exactly as
// they have always been written, an SQLite database whose rows hold what
// the lines hold, and files that must not be written into, which are
// refused and left as they are.
#include "records/recordstore.h"

#include "records/recordschema.h"
#include "support/testfiles.h"
#include "tests/records/linefigures.h"
#include "tests/records/recordsamples.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

#include "tests/records/qtprinting.h"

#include <gtest/gtest.h>

namespace {

// Opens without the fourth argument, the outbox path that the server tests pass: a file target is
// written directly. A null result means the target was refused, with the reason in error.
std::unique_ptr<RecordStore> openStore(const QString& path, QString* error)
{
    return RecordStore::open(path, testStation(), error);
}

// The expected bytes are not spelled out here. A twin file gets the same records through
// AppendJobRecord, and the two files must end up equal.
TEST(JsonLinesStore, WritesTheLineByteForByteAsTheRecordAlwaysWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("units.jsonl"));
    const QString before = dir.filePath(QStringLiteral("before.jsonl"));
    // Both files start with the same line, so a store that truncated its file on opening, instead
    // of appending, would fail the comparison.
    writeTestFile(path, "{\"earlier\":true}\n");
    writeTestFile(before, "{\"earlier\":true}\n");
    QString error;
    const std::unique_ptr<RecordStore> store = openStore(path, &error);
    ASSERT_TRUE(store) << error.toStdString();
    EXPECT_FALSE(store->forwardsToServer());
    for (const JobRecord& record : {finishedJob(1), finishedJob(2, 1)}) {
        ASSERT_TRUE(store->store(record, &error)) << error.toStdString();
        ASSERT_TRUE(AppendJobRecord(before, record, &error)) << error.toStdString();
    }
    // The store is still open here, so each line must have reached the file by the time store()
    // returned.
    EXPECT_EQ(readTestFile(path), readTestFile(before));
    // The unit's id goes into the databases only. The search covers the whole text, values as well
    // as field names, so sample records must not contain this word either.
    EXPECT_FALSE(readTestFile(path).contains("unit")) << "the line keeps its fields";
}

// Each row holds the fields of the job's JSON line, plus the unit's id and
// the station's identity.
TEST(SqliteStore, EachRowHoldsTheFieldsOfTheJobsLine)
{
    QTemporaryDir dir;
    // The name is not plain ASCII: the store and the reading connection must both carry it through
    // to the same file.
    const QString path = dir.filePath(QStringLiteral("Prüfstand.db"));
    JobRecord whole = finishedJob(4);
    whole.byIdName = QStringLiteral("/dev/serial/by-id/usb-adapter-if00");
    whole.wholeImageOffset = 0x10000;
    whole.wholeImageFileSize = 0x200000;
    // An erase job names no file. It is the case that the null handling of the file columns below
    // is for.
    JobRecord erase = finishedJob(5, 4);
    erase.mode = QStringLiteral("erase");
    erase.fileName.clear();
    erase.fileSize.reset();
    erase.fileSha256.clear();
    const std::vector<JobRecord> records{finishedJob(3), whole, erase};
    {
        // The inner scope closes the store before the rows are read through a connection of the
        // test's own.
        QString error;
        const std::unique_ptr<RecordStore> store = openStore(path, &error);
        ASSERT_TRUE(store) << error.toStdString();
        for (const JobRecord& record : records)
            ASSERT_TRUE(store->store(record, &error)) << error.toStdString();
    }
    SqlConnection connection;
    QString error;
    ASSERT_TRUE(connection.openSqlite(path, &error)) << error.toStdString();
    // Sorting by id gives the rows in the order they were stored, which is what lets row i be
    // compared with records[i].
    const std::vector<QVariantMap> rows =
        rowsOf(connection.db(), QStringLiteral("SELECT * FROM units ORDER BY id"));
    // This has to stop the test on a mismatch, since the loop uses the row count to index records.
    ASSERT_EQ(rows.size(), records.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const QVariantMap& row = rows[i];
        const QJsonObject line = QJsonDocument::fromJson(records[i].toJsonLine()).object();
        // The type of the JSON value picks the comparison: null demands SQL NULL, a number is
        // compared as a double, anything else as text. A key that the line lacks gives an
        // undefined value, which is not null and so is compared as empty text.
        const auto same = [&row](const char* column, const QJsonValue& value) {
            const QVariant stored = row.value(QLatin1String(column));
            if (value.isNull())
                EXPECT_TRUE(stored.isNull()) << column;
            else if (value.isDouble())
                EXPECT_DOUBLE_EQ(stored.toDouble(), value.toDouble()) << column;
            else
                EXPECT_EQ(stored.toString(), value.toString()) << column;
        };
        same("started_at", line["start"]);
        same("ended_at", line["end"]);
        same("duration_seconds", line["durationSeconds"]);
        same("host", line["host"]);
        same("port_name", line["port"]["name"]);
        same("device", line["port"]["device"]);
        same("by_id", line["port"]["byId"]);
        for (const char* option : {"chip", "xtal", "flashIf", "memType", "memSize", "sdramMode"}) {
            // Derives the column from the JSON key by putting an underscore before the capitalised
            // part: flashIf becomes flash_if and sdramMode becomes sdram_mode, while chip and xtal
            // pass unchanged. A new option with another ending needs its own replacement.
            const QString column = QString::fromLatin1(option)
                                       .replace(QLatin1String("If"), QLatin1String("_if"))
                                       .replace(QLatin1String("Type"), QLatin1String("_type"))
                                       .replace(QLatin1String("Size"), QLatin1String("_size"))
                                       .replace(QLatin1String("Mode"), QLatin1String("_mode"));
            // The temporary byte array lives until the call is over, so the pointer stays valid
            // inside same().
            same(column.toLatin1().constData(), line["options"][QLatin1String(option)]);
        }
        same("mode", line["mode"]);
        same("section_name", line["section"]["name"]);
        same("section_start", line["section"]["start"]);
        same("section_size", line["section"]["size"]);
        // Indexing a null JSON value gives undefined, not null, and same() would then no longer
        // demand SQL NULL. Hence the null itself is passed on when the job has no file.
        const QJsonValue file = line["file"];
        same("file_name", file.isNull() ? file : file["name"]);
        same("file_size", file.isNull() ? file : file["size"]);
        same("file_sha256", file.isNull() ? file : file["sha256"]);
        // The null is handed down one level further: without a file, wholeImage is null too, and
        // both of its columns must be NULL.
        const QJsonValue wholeImage = file.isNull() ? file : file["wholeImage"];
        same("whole_image_offset", wholeImage.isNull() ? wholeImage : wholeImage["offset"]);
        same("whole_image_file_size", wholeImage.isNull() ? wholeImage : wholeImage["fileSize"]);
        same("wire_bytes_sent", line["wireBytes"]["sent"]);
        same("wire_bytes_received", line["wireBytes"]["received"]);
        same("verify", line["verify"]);
        same("status", line["outcome"]["status"]);
        same("stage", line["outcome"]["stage"]);
        same("exit_code", line["outcome"]["exitCode"]);
        EXPECT_EQ(row.value("unit_id").toString(), records[i].unitId);
        // This value and the two below come from testStation() and must be changed together with
        // it.
        EXPECT_EQ(row.value("station").toString(), QStringLiteral("station-3"));
        EXPECT_EQ(row.value("program_version").toString(), QStringLiteral("1.0.0.0"));
        EXPECT_EQ(row.value("config_crc32").toString(), QStringLiteral("1A2B3C4D"));
        // Only a download has an image hash, equal to its file's hash. For other modes the default
        // QJsonValue is null, so the erase job's column must be NULL.
        same("image_sha256", records[i].mode == QLatin1String("download") ? file["sha256"] : QJsonValue());
    }
    // One row per version applied, the newest this program's.
    const std::vector<QVariantMap> versions =
        rowsOf(connection.db(), QStringLiteral("SELECT version FROM schema_version ORDER BY version"));
    // With a SchemaVersion of 3, say, a new file must hold three rows, the last being 3. The count
    // is asserted because back() needs at least one row.
    ASSERT_EQ(versions.size(), std::size_t(SchemaVersion));
    EXPECT_EQ(versions.back().value("version").toInt(), SchemaVersion);
}

// Uses the same jobs and the same check as the server test, which holds both SQL dialects to the
// same figures.
TEST(SqliteStore, TheViewsGiveTheLinesFigures)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("station.sqlite"));
    QString error;
    const std::unique_ptr<RecordStore> store = openStore(path, &error);
    ASSERT_TRUE(store) << error.toStdString();
    for (const JobRecord& record : lineJobs())
        ASSERT_TRUE(store->store(record, &error)) << error.toStdString();
    // A second connection reads while the store is still open, so each unit must be committed
    // already and the store must not keep readers locked out.
    SqlConnection connection;
    ASSERT_TRUE(connection.openSqlite(path, &error)) << error.toStdString();
    expectLineFigures(connection.db());
}

// A unit is kept once, however often it is handed over.
TEST(SqliteStore, AUnitIsKeptOnceByItsId)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("station.db"));
    QString error;
    const std::unique_ptr<RecordStore> store = openStore(path, &error);
    ASSERT_TRUE(store) << error.toStdString();
    const JobRecord record = finishedJob(1);
    ASSERT_TRUE(store->store(record, &error)) << error.toStdString();
    // Handing the unit over again must report success, not a duplicate key error; the row count is
    // checked below.
    ASSERT_TRUE(store->store(record, &error)) << error.toStdString();
    SqlConnection connection;
    ASSERT_TRUE(connection.openSqlite(path, &error)) << error.toStdString();
    EXPECT_EQ(unitIdsOf(connection.db()), QStringList{record.unitId});
}

// A file that is not the records' database of this program is refused
// before any job, and stays byte for byte as it was.
TEST(SqliteStore, AFileItMustNotWriteIntoIsRefusedAndLeftAsItIs)
{
    QTemporaryDir dir;
    struct Case
    {
        // Serves as the trace label and as the file's base name, as in damaged.db, so it must be
        // unique and valid in a path.
        const char* name;
        std::function<void(const QString&)> make;
        QString says;
    };
    // Stores 200 units, enough for the damaged case to have pages to overwrite. The store closes
    // on return, so callers may then edit the file. A failed ASSERT leaves only this lambda, not
    // the test.
    const auto storeOne = [](const QString& path) {
        QString error;
        const std::unique_ptr<RecordStore> store = RecordStore::open(path, testStation(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(store->store(finishedJob(i), &error)) << error.toStdString();
    };
    // Creates the file if it does not exist, which the newer schema case relies on. Each statement
    // gets its own query because Qt's SQLite driver runs one statement per call.
    const auto runSql = [](const QString& path, const QStringList& statements) {
        SqlConnection connection;
        QString error;
        ASSERT_TRUE(connection.openSqlite(path, &error)) << error.toStdString();
        for (const QString& statement : statements) {
            QSqlQuery query(connection.db());
            ASSERT_TRUE(query.exec(statement)) << statement.toStdString();
        }
    };
    // The makers capture storeOne and runSql by reference, so both must be declared before this
    // array.
    const Case cases[] = {
        {"not a database",
         [](const QString& path) { writeTestFile(path, "station 3, shift 2\n" + QByteArray(5000, 'x')); },
         QStringLiteral("is not an SQLite database; it is left as it is")},
        {"damaged",
         [&](const QString& path) {
             storeOne(path);
             QByteArray bytes = readTestFile(path);
             ASSERT_GT(bytes.size(), 5 * 4096);
             // Overwrites bytes 8192 to 20479 and keeps the length. The header at the start stays
             // intact, so the file still passes for an SQLite database and the damage has to be
             // found further in.
             bytes.replace(2 * 4096, 3 * 4096, QByteArray(3 * 4096, '\x5a'));
             writeTestFile(path, bytes);
         },
         QStringLiteral("is damaged")},
        {"a newer schema",
         [&](const QString& path) {
             runSql(path,
                    {QStringLiteral("CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at "
                                    "TEXT, program_version TEXT)"),
                     QStringLiteral("INSERT INTO schema_version VALUES (%1, '2027-01-01', '9.0')")
                         .arg(SchemaVersion + 1)});
         },
         QStringLiteral("schema version %1, which is newer than this program knows").arg(SchemaVersion + 1)},
        {"a table altered by someone else",
         [&](const QString& path) {
             storeOne(path);
             // The views go first because SQLite will not drop a column that a view still uses.
             // The version row stays as the program wrote it, so only a look at the columns can
             // reveal the change.
             runSql(path,
                    {QStringLiteral("DROP VIEW failures_by_stage"),
                     QStringLiteral("DROP VIEW yield_by_image"), QStringLiteral("DROP VIEW yield_by_shift"),
                     QStringLiteral("DROP VIEW yield_by_hour"), QStringLiteral("DROP VIEW yield_by_day"),
                     QStringLiteral("DROP VIEW yield_by_port"), QStringLiteral("DROP VIEW yield_by_station"),
                     QStringLiteral("DROP VIEW unit_shifts"), QStringLiteral("DROP VIEW unit_results"),
                     QStringLiteral("ALTER TABLE units DROP COLUMN verify")});
         },
         QStringLiteral("has been altered by someone else: it lacks verify")},
        {"someone else's table",
         [&](const QString& path) { runSql(path, {QStringLiteral("CREATE TABLE units (serial TEXT)")}); },
         QStringLiteral("cannot be prepared for the records")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".db"));
        c.make(path);
        // Taken after the maker has closed its connections, so any later difference comes from
        // openStore.
        const QByteArray before = readTestFile(path);
        QString error;
        EXPECT_FALSE(openStore(path, &error));
        EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
        EXPECT_TRUE(error.contains(QFileInfo(path).fileName())) << error.toStdString();
        // This also covers a preparation that fails midway, as with the foreign units table:
        // whatever it had begun must be rolled back.
        EXPECT_EQ(readTestFile(path), before) << "the file is left as it was";
    }
}

} // namespace
