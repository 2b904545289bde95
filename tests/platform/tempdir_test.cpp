#include "platform/tempdir.h"

#include "platform/directorytree.h"
#include "support/otheruser.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test process has a TMPDIR of its own, so the private directory
// starts out absent.
QString expectedPath()
{
    return QDir::tempPath() + QStringLiteral("/quorvell-%1").arg(::getuid());
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

mode_t modeOf(const QString& path)
{
    struct stat info = {};
    EXPECT_EQ(::lstat(native(path).constData(), &info), 0);
    return info.st_mode & 07777;
}

bool sameDirectory(const QString& a, const QString& b)
{
    struct stat first = {}, second = {};
    return ::stat(native(a).constData(), &first) == 0 && ::stat(native(b).constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// A temporary parent of the test's own, in place of TMPDIR.
QString useParent(const QString& name, mode_t mode)
{
    const QString parent = QDir::tempPath() + QLatin1Char('/') + name;
    EXPECT_TRUE(QDir().mkpath(parent));
    EXPECT_EQ(::chmod(native(parent).constData(), mode), 0);
    qputenv("TMPDIR", native(parent));
    return parent;
}

TEST(PrivateTempDir, HoldsAPrivateDirectoryAndShowsItUnderItsName)
{
    QString error;
    const QString dir = PrivateTempDir(&error);
    ASSERT_FALSE(dir.isEmpty()) << error.toStdString();
    EXPECT_TRUE(dir.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(sameDirectory(dir, expectedPath()));
    EXPECT_EQ(modeOf(expectedPath()), 0700u);
    // A second call uses the same directory.
    EXPECT_EQ(PrivateTempDir(), dir);
    // The operator reads the directory's own name, never the descriptor.
    EXPECT_EQ(TempDirShownPath(dir + QStringLiteral("_res_tmp/x")),
              expectedPath() + QStringLiteral("/_res_tmp/x"));
    EXPECT_EQ(TempDirShownPath(QStringLiteral("/elsewhere/x")), QStringLiteral("/elsewhere/x"));
}

TEST(PrivateTempDir, LoosePermissionsAreTightened)
{
    ASSERT_EQ(::mkdir(native(expectedPath()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(native(expectedPath()).constData(), 0777), 0);
    EXPECT_FALSE(PrivateTempDir().isEmpty());
    EXPECT_EQ(modeOf(expectedPath()), 0700u);
}

// The folder swapped for another between two uses (as another user could
// through a folder above it that they may write): everything made,
// written and removed afterwards is in the folder that was checked.
TEST(PrivateTempDir, AFolderSwappedLaterDoesNotRedirectWhatFollows)
{
    const QString dir = PrivateTempDir();
    ASSERT_FALSE(dir.isEmpty());
    const QString moved = QDir::tempPath() + QStringLiteral("/moved");
    ASSERT_EQ(::rename(native(expectedPath()).constData(), native(moved).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(expectedPath() + QStringLiteral("/run")));
    writeTestFile(expectedPath() + QStringLiteral("/run/precious"), "theirs");

    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("run/deeper")));
    writeTestFile(dir + QStringLiteral("run/new.bin"), "ours");
    EXPECT_EQ(readTestFile(moved + QStringLiteral("/run/new.bin")), "ours");
    EXPECT_FALSE(QFileInfo::exists(expectedPath() + QStringLiteral("/run/new.bin")));

    EXPECT_TRUE(DeleteDirectoryTree(dir + QStringLiteral("run/")));
    EXPECT_FALSE(QFileInfo::exists(moved + QStringLiteral("/run")));
    EXPECT_EQ(readTestFile(expectedPath() + QStringLiteral("/run/precious")), "theirs");
}

// A parent that other users may write (without the sticky bit), or that
// belongs to another user, lets them rename the folder and put their own
// in its place: it is refused, and nothing is made in it.
TEST(PrivateTempDir, AParentThatOthersMayChangeIsRefused)
{
    struct Case
    {
        const char* name;
        mode_t mode;
        bool accepted;
    };
    const Case cases[] = {
        {"open", 0777, false}, {"group", 0775, false},   {"sticky", 01777, true},
        {"own", 0700, true},   {"readable", 0755, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString parent = useParent(QLatin1String(c.name), c.mode);
        QString error;
        const QString dir = PrivateTempDir(&error);
        const QString made = parent + QStringLiteral("/quorvell-%1").arg(::getuid());
        EXPECT_EQ(!dir.isEmpty(), c.accepted) << error.toStdString();
        EXPECT_EQ(QFileInfo(made).isDir(), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(error.contains(parent)) << error.toStdString();
            EXPECT_TRUE(error.contains(QStringLiteral("chmod go-w %1").arg(parent))) << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String("set TMPDIR to a directory of your own")))
                << error.toStdString();
        }
    }
}

TEST(PrivateTempDir, AParentOfAnotherUserIsRefusedEvenWhenSticky)
{
    const QString parent = useParent(QStringLiteral("theirs"), 01777);
    if (::chown(native(parent).constData(), OtherUserId, OtherGroupId) != 0)
        GTEST_SKIP() << "only the superuser can give a directory to another user";
    QString error;
    EXPECT_TRUE(PrivateTempDir(&error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("The temporary directory %1 belongs to user").arg(parent)))
        << error.toStdString();
}

// Qt reads a TMPDIR that does not exist as the file system's root; the
// folder is never made there.
TEST(PrivateTempDir, ATmpdirThatDoesNotExistIsRefusedAndNothingIsMadeAtTheRoot)
{
    const QString missing = QDir::tempPath() + QStringLiteral("/missing");
    const QString atRoot = QStringLiteral("/quorvell-%1").arg(::getuid());
    const bool existedAtRoot = QFileInfo::exists(atRoot);
    qputenv("TMPDIR", native(missing));
    QString error;
    EXPECT_TRUE(PrivateTempDir(&error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("The temporary directory %1 that TMPDIR names does not exist; "
                                              "create it (mkdir -m 700 %1)")
                                   .arg(missing)))
        << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
    if (!existedAtRoot) {
        EXPECT_FALSE(QFileInfo::exists(atRoot));
    }
}

TEST(PrivateTempDir, PlantedLinkIsRefusedAndItsTargetLeftAlone)
{
    const QString target = QDir::tempPath() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chmod(native(target).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(target, expectedPath()));

    QString error;
    EXPECT_TRUE(PrivateTempDir(&error).isEmpty());
    EXPECT_TRUE(error.contains(expectedPath())) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("not a directory"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("remove it (rm %1)").arg(expectedPath())))
        << error.toStdString();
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
    ASSERT_EQ(::mkdir(native(expectedPath()).constData(), 0700), 0);
    // Only the superuser can give a directory away; elsewhere the case cannot be built.
    if (::chown(native(expectedPath()).constData(), ::getuid() + 4242, ::getgid()) != 0)
        GTEST_SKIP() << "cannot give a directory to another user here";

    QString error;
    EXPECT_TRUE(PrivateTempDir(&error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("another user"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("must remove it (rm -r %1)").arg(expectedPath())))
        << error.toStdString();
}

// Another user plants a folder or a link at the name in a shared sticky
// directory, as in /tmp: refused, with what to remove and how to work
// elsewhere; nothing of theirs is touched.
TEST(PrivateTempDir, WhatAnotherUserPlantsAtTheNameIsRefusedAndLeftAlone)
{
    const QString parent = useParent(QStringLiteral("shared"), 01777);
    LetOtherUsersReach(parent);
    const QString name = parent + QStringLiteral("/quorvell-%1").arg(::getuid());
    const QByteArray encoded = native(name);
    struct Case
    {
        const char* what;
        std::function<bool()> plant;
        const char* told;
    };
    const Case cases[] = {
        {"folder", [&] { return ::mkdir(encoded.constData(), 0777) == 0; }, "must remove it (rm -r"},
        {"link", [&] { return ::symlink("/", encoded.constData()) == 0; }, "remove it (rm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<bool> planted = AsOtherUser(c.plant);
        if (!planted)
            GTEST_SKIP() << "only the superuser can act as another user here";
        ASSERT_TRUE(*planted);
        QString error;
        EXPECT_TRUE(PrivateTempDir(&error).isEmpty());
        EXPECT_TRUE(error.contains(name)) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.told))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("set TMPDIR to a directory of your own")))
            << error.toStdString();
        struct stat info = {};
        ASSERT_EQ(::lstat(encoded.constData(), &info), 0);
        EXPECT_EQ(info.st_uid, OtherUserId) << "still theirs";
        ASSERT_TRUE(AsOtherUser([&] { return ::remove(encoded.constData()) == 0; }).value_or(false));
    }
}

} // namespace
