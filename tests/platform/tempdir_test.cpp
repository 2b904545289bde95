/*
 * Checks that the per-user temporary directory is created with mode 0700, reused and tightened
 * when it is the user's own, and refused when something else occupies its path. Each test first
 * puts the path into some state, then calls PrivateTempDir and looks at the result, the error text
 * and the mode on disk.
 */
#include "platform/tempdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test process has a TMPDIR of its own, so the private directory
// starts out absent.
QString expectedPath()
{
    return QDir::tempPath() + QStringLiteral("/quorvell-%1").arg(::getuid());
}

mode_t modeOf(const QString& path)
{
    // lstat describes a link itself instead of following it, so a link at the path is not mistaken
    // for the directory behind it.
    struct stat info = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    // 07777 keeps the setuid, setgid and sticky bits too, so a comparison with 0700 also fails if
    // one of those is set.
    return info.st_mode & 07777;
}

TEST(PrivateTempDir, CreatesAPrivateDirectoryWithATrailingSeparator)
{
    QString error;
    const QString dir = PrivateTempDir(&error);
    EXPECT_EQ(dir, expectedPath() + QLatin1Char('/')) << error.toStdString();
    EXPECT_EQ(modeOf(expectedPath()), 0700u);
    // A second call uses the same directory.
    EXPECT_EQ(PrivateTempDir(), dir);
}

TEST(PrivateTempDir, LoosePermissionsAreTightened)
{
    ASSERT_EQ(::mkdir(QFile::encodeName(expectedPath()).constData(), 0777), 0);
    // mkdir's mode is cut by the umask, for example 0777 to 0755 under 022; chmod sets all the
    // bits.
    ASSERT_EQ(::chmod(QFile::encodeName(expectedPath()).constData(), 0777), 0);
    EXPECT_FALSE(PrivateTempDir().isEmpty());
    EXPECT_EQ(modeOf(expectedPath()), 0700u);
}

TEST(PrivateTempDir, PlantedLinkIsRefusedAndItsTargetLeftAlone)
{
    const QString target = QDir::tempPath() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(target, expectedPath()));

    QString error;
    EXPECT_TRUE(PrivateTempDir(&error).isEmpty());
    EXPECT_TRUE(error.contains(expectedPath())) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("not a directory"))) << error.toStdString();
    // A chmod through the link would have turned 0755 into 0700.
    EXPECT_EQ(modeOf(target), 0755u);
}

TEST(PrivateTempDir, PlantedFileIsRefused)
{
    QFile planted(expectedPath());
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    QString error;
    EXPECT_TRUE(PrivateTempDir(&error).isEmpty());
    EXPECT_TRUE(error.contains(expectedPath())) << error.toStdString();
}

TEST(PrivateTempDir, DirectoryOfAnotherOwnerIsRefused)
{
    // The mode is already right, so only the owner can cause the refusal.
    ASSERT_EQ(::mkdir(QFile::encodeName(expectedPath()).constData(), 0700), 0);
    // Only the superuser can give a directory away; elsewhere the case cannot be built.
    if (::chown(QFile::encodeName(expectedPath()).constData(), ::getuid() + 4242, ::getgid()) != 0)
        GTEST_SKIP() << "cannot give a directory to another user here";

    QString error;
    EXPECT_TRUE(PrivateTempDir(&error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("another user"))) << error.toStdString();
}

} // namespace
