#include "job/jobrecord.h"

#include "job/jobrecorder.h"
#include "records/recordstore.h"
#include "support/samplerecord.h"
#include "support/testfiles.h"

#include <QCryptographicHash>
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
    return SampleJobRecord(unit);
}

TEST(JobRecord, OneLineOfJsonWithEveryField)
{
    const QByteArray line = sampleRecord(3).toJsonLine();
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
    EXPECT_TRUE(object["port"]["byId"].isNull());
    EXPECT_EQ(object["options"]["flashIf"].toString(), QStringLiteral("SPI Flash"));
    EXPECT_EQ(object["mode"].toString(), QStringLiteral("download"));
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

// A board whose label was asked for (or that got its own identity) adds
// "unit" to its line; every other line has exactly the fields it had.
TEST(JobRecord, ABoardsLabelAndIdentityComeAsUnitOnlyWhereAJobHadThem)
{
    JobRecord labelled = sampleRecord(4);
    labelled.board.label = QStringLiteral("L001");
    labelled.board.serial = QStringLiteral("QV000001");
    labelled.board.identityOutcome = QLatin1String(IdentityOutcome::Committed);
    const QJsonObject object = QJsonDocument::fromJson(labelled.toJsonLine()).object();
    EXPECT_EQ(object["unit"]["label"].toString(), QStringLiteral("L001"));
    EXPECT_EQ(object["unit"]["serial"].toString(), QStringLiteral("QV000001"));
    EXPECT_TRUE(object["unit"]["mac"].isNull());
    EXPECT_EQ(object["unit"]["identity"].toString(), QStringLiteral("committed"));
    EXPECT_FALSE(sampleRecord(4).toJsonLine().contains("\"unit\""));
    const QByteArray plain = sampleRecord(4).toJsonLine();
    JobRecord unlabelled = sampleRecord(4);
    unlabelled.board.identityOutcome = QLatin1String(IdentityOutcome::Returned);
    EXPECT_EQ(unlabelled.toJsonLine(), plain) << "nothing of a board without a label or values";
}

TEST(JobRecord, ConcurrentWritersNeverInterleave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.jsonl"));
    writeTestFile(path, "{\"earlier\":true}\n");
    constexpr int Writers = 8;
    constexpr int RecordsEach = 40;
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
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
    for (std::thread& writer : writers)
        writer.join();

    const QList<QByteArray> lines = readTestFile(path).split('\n');
    ASSERT_EQ(lines.size(), 1 + Writers * RecordsEach + 1) << "every record on its own line";
    EXPECT_EQ(lines.first(), QByteArray("{\"earlier\":true}"));
    EXPECT_TRUE(lines.last().isEmpty());
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QJsonObject object = QJsonDocument::fromJson(lines[i]).object();
        ASSERT_FALSE(object.isEmpty()) << "line " << i;
        const QString status = object["outcome"]["status"].toString();
        EXPECT_EQ(status, QString(status.size(), status.front())) << "line " << i;
    }
}

TEST(JobRecord, AFileThatCannotBeWrittenIsNamed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/record.jsonl"));
    QString error;
    EXPECT_FALSE(AppendJobRecord(path, sampleRecord(1), &error));
    EXPECT_TRUE(error.contains(shownPath(path))) << error.toStdString();
}

TEST(JobRecord, ALineNeverJoinsAFragmentLeftByAnotherWriter)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.jsonl"));
    writeTestFile(path, "{\"cut\":"); // a writer that was killed mid-line
    const JobRecord record = sampleRecord(2);
    QString error;
    ASSERT_TRUE(AppendJobRecord(path, record, &error)) << error.toStdString();
    EXPECT_EQ(readTestFile(path), "{\"cut\":\n" + record.toJsonLine() + '\n');
}

// The record tells the bytes that the job's image was made of, read in the
// same pass that prepared it: a file rewritten afterwards does not change
// it, and a whole image gives its section's range.
TEST(JobRecorder, RecordsTheBytesTheImageWasMadeOf)
{
    QTemporaryDir dir;
    const QString recordPath = dir.filePath(QStringLiteral("record.jsonl"));
    QByteArray whole = patternBytes(0x30000, 4);
    whole.replace(0, 4, QByteArray("\xaa\x55\xaa\x55", 4));
    struct Case
    {
        QByteArray bytes;
        bool wholeImage;
        QByteArray taken;
    };
    const Case cases[] = {
        {patternBytes(5000, 3), false, patternBytes(5000, 3)},
        {whole, true, whole.mid(0x10000, 0x8000)},
    };
    QString openError;
    const std::unique_ptr<RecordStore> records = RecordStore::open(recordPath, {}, &openError);
    ASSERT_TRUE(records) << openError.toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wholeImage ? "whole image" : "section content");
        const QString file = dir.filePath(QStringLiteral("image.bin"));
        writeTestFile(file, c.bytes);
        JobSession session(JobSession::BoxDelivery::WorkerGoesOn);
        JobRecorder recorder(session);
        recorder.setSink(records.get());
        JobRecordFacts facts;
        facts.file = file;
        recorder.begin(facts);
        QString error;
        ASSERT_TRUE(session.prepareImage(
            {file, c.wholeImage, dir.path() + QLatin1Char('/'), 0x10000, 0x8000, c.bytes.size()}, &error))
            << error.toStdString();
        writeTestFile(file, "rewritten while the job runs");
        ASSERT_TRUE(recorder.end(JobResult::of(JobResultKind::Cancelled, QStringLiteral("Cancel")), &error))
            << error.toStdString();

        const QJsonObject object =
            QJsonDocument::fromJson(readTestFile(recordPath).split('\n').at(c.wholeImage ? 1 : 0)).object();
        EXPECT_EQ(object["file"]["size"].toInteger(), c.taken.size());
        EXPECT_EQ(object["file"]["sha256"].toString(),
                  QString::fromLatin1(QCryptographicHash::hash(c.taken, QCryptographicHash::Sha256).toHex()));
        if (c.wholeImage) {
            EXPECT_EQ(object["file"]["wholeImage"]["offset"].toInteger(), 0x10000);
            EXPECT_EQ(object["file"]["wholeImage"]["fileSize"].toInteger(), whole.size());
        } else {
            EXPECT_TRUE(object["file"]["wholeImage"].isNull());
        }
    }
}

} // namespace
