/*
 * Checks the record of a job as one line of JSON: which fields it carries and in what form, how
 * the line is appended to a file, and how the digest it carries is computed. One fixed sample
 * record serves the tests, varied only by a unit number, so the expected values can be written out
 * as literals. The tests that touch files each use their own temporary directory, which is deleted
 * when the test returns.
 */
#include "console/jobrecord.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

JobRecord sampleRecord(int unit)
{
    JobRecord record;
    // The 250 ms show whether the milliseconds reach the text, and UTC gives the times their "Z"
    // ending.
    record.start = QDateTime(QDate(2026, 12, 15), QTime(9, 30, 0, 250), Qt::UTC);
    // 09:30:00.250 plus 12500 ms is 09:30:12.750, a duration of 12.5 s, which a double holds
    // exactly.
    record.end = record.start.addMSecs(12500);
    record.host = QStringLiteral("line-3");
    record.portName = QStringLiteral("COM%1").arg(unit);
    record.device = QStringLiteral("/dev/ttyUSB%1").arg(unit);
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
    // "ab" 32 times makes 64 characters, the length of a SHA-256 digest in hex.
    record.fileSha256 = QStringLiteral("ab").repeated(32);
    record.wireBytesSent = 61234;
    record.wireBytesReceived = 1200;
    record.verify = QStringLiteral("passed");
    record.status = QStringLiteral("Mission completed");
    record.stage = 'O';
    record.exitCode = 0;
    return record;
}

TEST(JobRecord, OneLineOfJsonWithEveryField)
{
    const QByteArray line = sampleRecord(3).toJsonLine();
    // The line comes without its newline; the split in the next test shows that appending adds it.
    EXPECT_FALSE(line.contains('\n'));
    QJsonParseError parseError;
    const QJsonObject object = QJsonDocument::fromJson(line, &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError);
    EXPECT_EQ(object["start"].toString(), QStringLiteral("2026-12-15T09:30:00.250Z"));
    EXPECT_EQ(object["end"].toString(), QStringLiteral("2026-12-15T09:30:12.750Z"));
    EXPECT_DOUBLE_EQ(object["durationSeconds"].toDouble(), 12.5);
    EXPECT_EQ(object["host"].toString(), QStringLiteral("line-3"));
    EXPECT_EQ(object["port"]["name"].toString(), QStringLiteral("COM3"));
    EXPECT_EQ(object["port"]["device"].toString(), QStringLiteral("/dev/ttyUSB3"));
    // isNull() is true for an explicit null but not for an absent key, so a port without this
    // value must still write the key.
    EXPECT_TRUE(object["port"]["byId"].isNull());
    EXPECT_EQ(object["options"]["flashIf"].toString(), QStringLiteral("SPI Flash"));
    EXPECT_EQ(object["mode"].toString(), QStringLiteral("download"));
    // toInteger() gives 0 for a string, so this also holds the addresses to JSON numbers, here
    // 65536, and not hex text.
    EXPECT_EQ(object["section"]["start"].toInteger(), 0x10000);
    EXPECT_EQ(object["section"]["size"].toInteger(), 0x120000);
    EXPECT_EQ(object["file"]["size"].toInteger(), 100000);
    EXPECT_EQ(object["file"]["sha256"].toString().size(), 64);
    EXPECT_EQ(object["wireBytes"]["sent"].toInteger(), 61234);
    EXPECT_EQ(object["wireBytes"]["received"].toInteger(), 1200);
    EXPECT_EQ(object["verify"].toString(), QStringLiteral("passed"));
    EXPECT_EQ(object["outcome"]["stage"].toString(), QStringLiteral("O"));
    EXPECT_EQ(object["outcome"]["exitCode"].toInt(), 0);
}

TEST(JobRecord, ConcurrentWritersNeverInterleave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.jsonl"));
    // The line already there must survive, which shows that records are added and the file is not
    // started anew.
    writeTestFile(path, "{\"earlier\":true}\n");
    constexpr int Writers = 8;
    constexpr int RecordsEach = 40;
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        // The writer number is captured by value because the loop changes it while the threads
        // run; the path is shared by reference and outlives them.
        writers.emplace_back([&, w] {
            for (int r = 0; r < RecordsEach; ++r) {
                JobRecord record = sampleRecord(w);
                // Long lines, so that a split write would show.
                record.status = QString(4000 + r, QLatin1Char('a' + w));
                QString error;
                EXPECT_TRUE(AppendJobRecord(path, record, &error)) << error.toStdString();
            }
        });
    }
    // Join before reading: the file is complete only then, and destroying a thread that is still
    // joinable ends the program.
    for (std::thread& writer : writers)
        writer.join();

    const QList<QByteArray> lines = readTestFile(path).split('\n');
    // 1 earlier line, 8 * 40 = 320 records and the empty piece behind the last newline make 322.
    ASSERT_EQ(lines.size(), 1 + Writers * RecordsEach + 1) << "every record on its own line";
    EXPECT_EQ(lines.first(), QByteArray("{\"earlier\":true}"));
    EXPECT_TRUE(lines.last().isEmpty());
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QJsonObject object = QJsonDocument::fromJson(lines[i]).object();
        ASSERT_FALSE(object.isEmpty()) << "line " << i;
        const QString status = object["outcome"]["status"].toString();
        // Writer 0 fills its status with "a", writer 7 with "h". A string rebuilt from the first
        // letter therefore differs as soon as two writers' bytes mix.
        EXPECT_EQ(status, QString(status.size(), status.front())) << "line " << i;
    }
}

TEST(JobRecord, AFileThatCannotBeWrittenIsNamed)
{
    QTemporaryDir dir;
    // The directory "missing" does not exist and appending must not create it, so the open fails.
    const QString path = dir.filePath(QStringLiteral("missing/record.jsonl"));
    QString error;
    EXPECT_FALSE(AppendJobRecord(path, sampleRecord(1), &error));
    EXPECT_TRUE(error.contains(shownPath(path))) << error.toStdString();
}

TEST(JobRecord, Sha256OfAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("abc"));
    // Three bytes with no newline; one byte more would change the whole digest.
    writeTestFile(path, "abc");
    EXPECT_EQ(FileSha256(path),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_TRUE(FileSha256(dir.filePath(QStringLiteral("none"))).isEmpty());
}

} // namespace
