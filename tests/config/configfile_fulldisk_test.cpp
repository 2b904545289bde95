// The configuration text written out for the program to read, on a disk
// that is full part-way through it: a file size limit of this process
// stands in for the full disk. A half-written text must never be read as
// the configuration, so none stays behind.
#include "config/configfile.h"

#include "support/filesizelimit.h"
#include "support/testfiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ConfigFile, ATextTheDiskDoesNotTakeWholeLeavesNoFileBehind)
{
    QTemporaryDir dir;
    const QString iniPath = dir.filePath(QStringLiteral("_Tamsrun.tmp"));
    const QString modulePath = dir.filePath(QStringLiteral("quorvell"));
    // An executable that carries its own block of a few kilobytes.
    const QByteArray program(256, 'P');
    const QByteArray text = DefaultConfigText() + QByteArray(4000, ';') + "\r\n";
    std::string block;
    ASSERT_TRUE(ConfigBlock::MakeBlock(std::string_view(text.constData(), std::size_t(text.size())),
                                       std::uint64_t(program.size()), &block));
    writeTestFile(modulePath, program + QByteArray::fromStdString(block));
    ASSERT_GT(DefaultConfigText().size(), 256);

    // An earlier run's text is there; the new one finds room for a few
    // lines only.
    writeTestFile(iniPath, "an earlier run's text");
    const QString diskFull = QStringLiteral("Disk full while accessing %1.").arg(shownPath(iniPath));
    {
        const FileSizeLimit limit(256);
        QString error;
        EXPECT_FALSE(WriteDefaultConfig(iniPath, &error));
        EXPECT_EQ(error.toStdString(), diskFull.toStdString());
        EXPECT_FALSE(QFile::exists(iniPath)) << "the built-in text, half-written";

        const ConfigBlockResult result = ReadConfigBlock(modulePath, iniPath);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.toStdString(), diskFull.toStdString());
        EXPECT_FALSE(QFile::exists(iniPath)) << "the block's text, half-written";
    }
    // With room again the whole text is written.
    ASSERT_TRUE(ReadConfigBlock(modulePath, iniPath).ok);
    EXPECT_EQ(readTestFile(iniPath), text);
}

} // namespace
