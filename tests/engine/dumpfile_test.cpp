/*
 * Exercises DumpFile against real files, with a fresh temporary directory for each test. Data
 * passes through open and write to either finish, which replaces the destination and makes a
 * digest available, or discard, which leaves the destination as it was. The other tests cover
 * opens that are refused and the error text they leave.
 */
#include "engine/sharedstate.h"
#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

TEST(DumpFile, ReplacesTheFileALinkLeadsToAndTellsWhatItKept)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("flash.bin"));
    writeTestFile(target, "earlier");
    const QString link = dir.filePath(QStringLiteral("latest.bin"));
    ASSERT_TRUE(QFile::link(target, link));

    DumpFile dump;
    ASSERT_TRUE(dump.open(link)) << dump.errorString().toStdString();
    ASSERT_TRUE(dump.write("sec", 3));
    // Written in two pieces, 3 + 4 bytes, so the digest checked below has to cover the joined 7
    // bytes and not just one write.
    ASSERT_TRUE(dump.write("tion", 4));
    EXPECT_FALSE(dump.finishedDigest());
    ASSERT_TRUE(dump.finish());

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readTestFile(target), QByteArray("section"));
    const std::optional<FileDigest> digest = dump.finishedDigest();
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->length, 7);
    EXPECT_EQ(digest->sha256,
              QString::fromLatin1(QCryptographicHash::hash("section", QCryptographicHash::Sha256).toHex()));

    // The next dump starts without one, and a discarded one keeps none.
    ASSERT_TRUE(dump.open(link));
    EXPECT_FALSE(dump.finishedDigest());
    ASSERT_TRUE(dump.write("x", 1));
    dump.discard();
    EXPECT_FALSE(dump.finishedDigest());
    // The discarded dump had taken "x", yet the finished content is still in place.
    EXPECT_EQ(readTestFile(target), QByteArray("section"));
}

TEST(DumpFile, ALinkThatLeadsNowhereIsRefusedAndCreatesNothing)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("latest.bin"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere.bin")), link));
    DumpFile dump;
    EXPECT_FALSE(dump.open(link));
    EXPECT_EQ(dump.errorString(), QStringLiteral("%1 is a link to a file that does not exist.").arg(link));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("elsewhere.bin"))));
}

TEST(DumpFile, AFileThatCannotBeCreatedIsNamedInTheError)
{
    QTemporaryDir dir;
    // The directory "missing" is never created, so the open has nowhere to put a file.
    const QString path = dir.filePath(QStringLiteral("missing/dump.bin"));
    DumpFile dump;
    EXPECT_FALSE(dump.open(path));
    EXPECT_TRUE(dump.errorString().contains(path)) << dump.errorString().toStdString();
    EXPECT_FALSE(dump.write("x", 1));
}
