// A full disk under the outbox: the record that the disk does not take is
// refused, loudly, and nothing committed before it is lost. A file size
// limit of this process stands in for the full disk.
#include "records/outbox.h"
#include "records/recordstore.h"

#include "support/filesizelimit.h"
#include "tests/records/recordsamples.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include "tests/records/qtprinting.h"

#include <gtest/gtest.h>

namespace {

// No server answers there: the units wait.
const QString AbsentServer = QStringLiteral("postgresql://quorvell@127.0.0.1:1/records");

TEST(Outbox, ARecordTheDiskDoesNotTakeIsRefusedAndNothingEarlierIsLost)
{
    QTemporaryDir dir;
    const QString outbox = dir.filePath(QStringLiteral("outbox.db"));
    QString error;
    const std::unique_ptr<RecordStore> store = RecordStore::open(AbsentServer, testStation(), &error, outbox);
    ASSERT_TRUE(store) << error.toStdString();
    const JobRecord first = finishedJob(1);
    ASSERT_TRUE(store->store(first, &error)) << error.toStdString();
    {
        // The write-ahead log may not grow by another page.
        const FileSizeLimit limit(rlim_t(QFileInfo(outbox + QStringLiteral("-wal")).size()));
        EXPECT_FALSE(store->store(finishedJob(2), &error));
        EXPECT_TRUE(error.contains(QLatin1String("did not take the record"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("outbox.db"))) << error.toStdString();
    }
    const JobRecord third = finishedJob(3);
    ASSERT_TRUE(store->store(third, &error)) << error.toStdString();
    Outbox reader;
    ASSERT_TRUE(reader.open(outbox, &error)) << error.toStdString();
    const std::vector<Outbox::Entry> entries = reader.oldest(AbsentServer, 10, &error);
    ASSERT_EQ(entries.size(), 2u) << error.toStdString();
    EXPECT_EQ(entries[0].row.unitId(), first.unitId);
    EXPECT_EQ(entries[1].row.unitId(), third.unitId);
}

} // namespace
