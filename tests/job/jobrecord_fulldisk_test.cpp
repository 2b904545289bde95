// A unit record on a disk that is full part-way through a line: a file size
// limit of this process stands in for the full disk.
#include "job/jobrecord.h"

#include "support/filesizelimit.h"
#include "support/testfiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(JobRecord, ALineTheDiskDoesNotTakeWholeLeavesNoFragment)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.jsonl"));
    const QByteArray earlier = "{\"earlier\":true}\n";
    writeTestFile(path, earlier);
    JobRecord record;
    record.start = QDateTime(QDate(2026, 12, 15), QTime(9, 30, 0, 250), Qt::UTC);
    record.end = record.start.addMSecs(12500);
    record.portName = QStringLiteral("COM1");
    record.mode = QStringLiteral("download");
    record.sectionName = QStringLiteral("Main Code");
    ASSERT_GT(record.toJsonLine().size(), 40);
    {
        // Room for a part of the line only, as on a nearly full disk.
        const FileSizeLimit limit(rlim_t(earlier.size() + 40));
        QString error;
        EXPECT_FALSE(AppendJobRecord(path, record, &error));
        EXPECT_EQ(error, QStringLiteral("Disk full while accessing %1.").arg(path));
        EXPECT_EQ(readTestFile(path), earlier) << "the part that was written is cut back";
    }
    // With room again the next line stands on its own.
    QString error;
    ASSERT_TRUE(AppendJobRecord(path, record, &error)) << error.toStdString();
    EXPECT_EQ(readTestFile(path), earlier + record.toJsonLine() + '\n');
}

} // namespace
