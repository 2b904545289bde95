/*
 * Checks the sentences that describeOpenFailure gives for a device that would not open, and the
 * queries for a file's group and usability. A Denied failure has two readings: if the user may
 * read and write the file it is reported as in use, otherwise the text names the owning group.
 * Ordinary files in a temporary directory take the place of devices, so no hardware is needed.
 */
#include "platform/deviceaccess.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

namespace {

TEST(DeviceAccess, ReasonsSayWhatToDo)
{
    using DeviceAccess::OpenFailure;
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("ttyUSB9"));
    EXPECT_EQ(DeviceAccess::describeOpenFailure(device, OpenFailure::Missing, QStringLiteral("x")),
              QStringLiteral("the device does not exist; is the adapter plugged in?"));
    EXPECT_EQ(DeviceAccess::describeOpenFailure(device, OpenFailure::Busy, QStringLiteral("x")),
              QStringLiteral("it is in use by another program."));
    // Missing and Busy have fixed sentences in which the passed text "x" does not appear. Other
    // passes the system's text on and adds the full stop.
    EXPECT_EQ(DeviceAccess::describeOpenFailure(device, OpenFailure::Other, QStringLiteral("Unknown error")),
              QStringLiteral("Unknown error."));
}

TEST(DeviceAccess, TheOwningGroupIsNamed)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("device"));
    QFile created(file);
    ASSERT_TRUE(created.open(QIODevice::WriteOnly));
    // On Linux a new file takes the effective group of its creator unless the directory is setgid,
    // so the expected name comes from getegid.
    const struct group* mine = ::getgrgid(::getegid());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(DeviceAccess::owningGroup(file), QString::fromLocal8Bit(mine->gr_name));
    EXPECT_TRUE(DeviceAccess::owningGroup(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(DeviceAccess, ADeviceThatCanBeUsedIsBusyWhenRefused)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("device"));
    QFile created(file);
    ASSERT_TRUE(created.open(QIODevice::WriteOnly));
    // Without this precondition a Denied failure would lead to the group text instead.
    ASSERT_TRUE(DeviceAccess::mayReadAndWrite(file));
    EXPECT_EQ(DeviceAccess::describeOpenFailure(file, DeviceAccess::OpenFailure::Denied, QString()),
              QStringLiteral("it is in use by another program."));
}

} // namespace

namespace {

TEST(DeviceAccess, ADeviceThatMayNotBeUsedNamesItsGroup)
{
    // Permission bits do not hold back root, so the refusal set up below would not take effect.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may use every device";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("device"));
    QFile created(file);
    ASSERT_TRUE(created.open(QIODevice::WriteOnly));
    // The owner keeps read permission only, which shows that reading alone does not count as being
    // allowed to use a device.
    ASSERT_TRUE(created.setPermissions(QFileDevice::ReadOwner));
    const QString reason =
        DeviceAccess::describeOpenFailure(file, DeviceAccess::OpenFailure::Denied, QString());
    EXPECT_EQ(reason, QStringLiteral("you may not use it; it belongs to the group \"%1\", whose members may "
                                     "(join the group and log in again).")
                          .arg(DeviceAccess::owningGroup(file)));
}

} // namespace
