// The tool's side of the hand-off: the updater written out from the stored
// image, and started for a save or a restore.
#include "updatertestfixture.h"

#include "config/blockformat.h"
#include "config/workingfiles.h"
#include "platform/fileerror.h"
#include "platform/tempdir.h"
#include "updater/handoffsettings.h"
#include "updater/updaterhandoff.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace {

// Reports a failure with EXPECT because ASSERT returns without a value and so compiles only in
// void functions. The path carries its trailing slash: callers append file names to it directly.
QString privateTempDir()
{
    QString error;
    const QString dir = PrivateTempDir(&error);
    EXPECT_FALSE(dir.isEmpty()) << error.toStdString();
    return dir;
}

class UpdaterHandOff : public UpdaterFixture
{
};

} // namespace

// Checks the stored image against the built binary in three stretches: the masked head, the
// unchanged rest, and the zeros that fill it up to UpdaterImageSize.
TEST(UpdaterImage, IsStoredPaddedWithItsHeadMasked)
{
    const QByteArrayView stored = StoredUpdaterImage();
    ASSERT_EQ(std::size_t(stored.size()), UpdaterImageSize);
    QByteArray built = readTestFile(QStringLiteral(UPDATER_BUILT_PATH));
    ASSERT_GT(built.size(), qsizetype(UpdaterMaskedLength));
    ASSERT_LE(std::size_t(built.size()), UpdaterImageSize);

    // XOR with one byte undoes itself, so the same constant masks and unmasks. ASSERT stops at the
    // first wrong byte instead of reporting the whole head.
    for (std::size_t i = 0; i < UpdaterMaskedLength; ++i)
        ASSERT_EQ(static_cast<unsigned char>(stored[i]),
                  static_cast<unsigned char>(built[i] ^ UpdaterMaskByte))
            << "byte " << i;
    EXPECT_EQ(stored.sliced(UpdaterMaskedLength, built.size() - UpdaterMaskedLength),
              QByteArrayView(built).sliced(UpdaterMaskedLength));
    EXPECT_EQ(stored.sliced(built.size()), QByteArray(stored.size() - built.size(), '\0'));
}

TEST(UpdaterImage, UnlockLettersAreTwoDifferentCapitals)
{
    EXPECT_TRUE(UnlockFirstLetter >= 'A' && UnlockFirstLetter <= 'Z');
    EXPECT_TRUE(UnlockSecondLetter >= 'A' && UnlockSecondLetter <= 'Z');
    EXPECT_NE(UnlockFirstLetter, UnlockSecondLetter);
}

TEST(WriteUpdater, WritesThePlainPaddedUpdaterThatRuns)
{
    const QString tempDir = privateTempDir();
    QString error;
    HeldProgram held;
    ASSERT_TRUE(WriteUpdater(tempDir, &held, &error)) << error.toStdString();

    const QString path = WorkingFiles::updaterPath(tempDir);
    EXPECT_EQ(path, tempDir + QStringLiteral("_tmp_command.exe"));
    EXPECT_EQ(held.path(), path);
    const QByteArray written = readTestFile(path);
    const QByteArrayView stored = StoredUpdaterImage();
    ASSERT_EQ(std::size_t(written.size()), UpdaterImageSize);
    EXPECT_TRUE(written.startsWith("\x7f"
                                   "ELF"));
    EXPECT_EQ(QByteArrayView(written).sliced(UpdaterMaskedLength), stored.sliced(UpdaterMaskedLength));
    QByteArray built = readTestFile(QStringLiteral(UPDATER_BUILT_PATH));
    built.resize(UpdaterImageSize, '\0');
    EXPECT_EQ(written, built);
    EXPECT_EQ(FileMode(path), 0700);

    QProcess updater;
    updater.start(path, {});
    ASSERT_TRUE(updater.waitForFinished(30000));
    EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(updater.exitCode(), 2);
    EXPECT_TRUE(updater.readAllStandardError().contains("usage: quorvell-updater"));
}

TEST(WriteUpdater, ReplacesAnEarlierFileWhole)
{
    const QString tempDir = privateTempDir();
    const QString path = WorkingFiles::updaterPath(tempDir);
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write(QByteArray(200000, 'x'));
        earlier.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QString error;
    HeldProgram held;
    ASSERT_TRUE(WriteUpdater(tempDir, &held, &error)) << error.toStdString();
    EXPECT_EQ(std::size_t(QFileInfo(path).size()), UpdaterImageSize);
    EXPECT_EQ(FileMode(path), 0700);
}

TEST(WriteUpdater, NamesTheFileWhenItCannotBeWritten)
{
    const QString tempDir = privateTempDir();
    // A directory in the way of the name fails even for the superuser.
    const QString blocked = tempDir + QStringLiteral("blocked/");
    ASSERT_TRUE(QDir().mkpath(WorkingFiles::updaterPath(blocked) + QStringLiteral("/inside")));
    const QString missing = tempDir + QStringLiteral("missing/");

    for (const QString& dir : {blocked, missing}) {
        QString error;
        HeldProgram held;
        EXPECT_FALSE(WriteUpdater(dir, &held, &error)) << dir.toStdString();
        EXPECT_FALSE(held.isHeld());
        EXPECT_TRUE(error.contains(FileError::displayName(WorkingFiles::updaterPath(dir))))
            << error.toStdString();
    }
}

// An updater from an earlier hand-off may still be running (waiting for the
// tool) when the tool hands off again; its file is busy and cannot be
// truncated, but it can be replaced.
TEST_F(UpdaterHandOff, WriteUpdaterSucceedsWhileAnEarlierUpdaterRuns)
{
    writeFlashText("first");
    const auto probe = startHoldingProbe();
    QProcess earlier;
    QString messages;
    ASSERT_NO_FATAL_FAILURE(startWaitingUpdater(&earlier, &messages));

    QString error;
    HeldProgram held;
    EXPECT_TRUE(WriteUpdater(QFileInfo(m_updater).path() + QLatin1Char('/'), &held, &error))
        << error.toStdString();

    releaseProbe(probe.get());
    ASSERT_TRUE(earlier.waitForFinished(30000));
    EXPECT_EQ(earlier.exitCode(), 0);
    EXPECT_FALSE(takeRestartReport().isEmpty());
}

// The arguments reach the updater as they are, also with blanks and quotes
// in the executable's path.
TEST_F(UpdaterHandOff, StartUpdaterHandsOffASaveAndARestore)
{
    writeFlashText("[Main]\r\nTitle=Saved\r\n");
    // The restarted probe reports what it reads from itself.
    qputenv("QUORVELL_PROBE_STARTED", QFile::encodeName(startedMarker()));
    HeldProgram updater;
    QString error;
    ASSERT_TRUE(updater.hold(m_updater, &error)) << error.toStdString();
    ASSERT_TRUE(StartUpdater(updater, executable(), UpdaterMode::Save));
    EXPECT_EQ(takeRestartReport(), "session-leader\n[Main]\r\nTitle=Saved\r\n");

    ASSERT_TRUE(StartUpdater(updater, executable(), UpdaterMode::Restore));
    EXPECT_EQ(takeRestartReport(), "session-leader\n<default>");
    qunsetenv("QUORVELL_PROBE_STARTED");
}
