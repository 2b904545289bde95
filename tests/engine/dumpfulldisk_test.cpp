// A dump whose output file refuses the data, as a full disk does: a file
// size limit of Linux stands in for the full disk.
#include "enginefixture.h"
#include "support/filesizelimit.h"
#include "support/testfiles.h"

namespace {

QByteArray Stream(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 29 + seed) & 0xFF);
    return bytes;
}

} // namespace

class DumpFullDiskTest : public EngineTest
{
protected:
    QString dumpPath() const { return tempPath("section.bin"); }
};

TEST_F(DumpFullDiskTest, AnOutputFileThatRefusesTheDataEndsTheJobNamingIt)
{
    struct Case
    {
        QString path;
        bool opens;
        QString error;
        std::uint32_t sectionSize; // 100: the arrival completes the section
    };
    // The disk takes 50 bytes of what arrives, as a full one would.
    const QString full = dumpPath();
    const QString missing = tempPath("no-such-folder/section.bin");
    const Case cases[] = {
        {full, true, QStringLiteral("Disk full while accessing %1.").arg(full), 65536},
        {full, true, QStringLiteral("Disk full while accessing %1.").arg(full), 100},
        {missing, false, QStringLiteral("%1 is not open for writing.").arg(missing), 65536},
    };
    writeTestFile(full, "an earlier dump");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path.toStdString() << " section " << c.sectionSize);
        ASSERT_EQ(app.m_fileDump.open(c.path), c.opens);
        TargetParams params = JobParams(WorkMode::Dump);
        params.sectionSize = c.sectionSize;
        startJob(params);
        sendFrameAndWait('c', 'G', "main 25");
        EXPECT_EQ(board->take(1), QByteArray("\xFE", 1));
        recorder.clear();
        {
            const FileSizeLimit limit(50);
            board->write(Stream(1000, 3));
            expectHostError(
                QStringLiteral("The dump cannot be written. %1 The file is as it was before the dump.")
                    .arg(c.error));
        }
        EXPECT_FALSE(app.m_fileDump.isOpen());
        recorder.clear();
    }
    EXPECT_EQ(readTestFile(full), QByteArray("an earlier dump"));
    EXPECT_TRUE(partFiles(tempPath(QString())).isEmpty());
}
