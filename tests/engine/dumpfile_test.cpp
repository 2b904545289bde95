#include "engine/sharedstate.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

TEST(DumpFile, WritesThroughALinkTheOperatorChose)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("flash.bin"));
    const QString link = dir.filePath(QStringLiteral("latest.bin"));
    ASSERT_TRUE(QFile::link(target, link)); // dangling until the dump creates the file

    DumpFile dump;
    ASSERT_TRUE(dump.open(link)) << dump.errorString().toStdString();
    ASSERT_TRUE(dump.write("section", 7));
    dump.close();

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readTestFile(target), QByteArray("section"));

    // Again through the now existing target: truncated and rewritten.
    ASSERT_TRUE(dump.open(link));
    ASSERT_TRUE(dump.write("2nd", 3));
    dump.close();
    EXPECT_EQ(readTestFile(target), QByteArray("2nd"));
}

TEST(DumpFile, AFileThatCannotBeCreatedIsNamedInTheError)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/dump.bin"));
    DumpFile dump;
    EXPECT_FALSE(dump.open(path));
    EXPECT_TRUE(dump.errorString().contains(path)) << dump.errorString().toStdString();
    EXPECT_FALSE(dump.write("x", 1));
}
