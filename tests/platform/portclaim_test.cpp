// A job's claim on a serial device, through its public face: a lock file
// that a killed job left behind is taken over, and the second job that
// asks for the port is told the process that holds it now.
#include "platform/portclaim.h"

#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

TEST(PortClaim, AStaleLockFileNamesItsNewHolder)
{
    // A device of this test's own: a pseudo-terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    const auto closeMaster = qScopeGuard([&] { ::close(master); });
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString device = QString::fromLocal8Bit(::ptsname(master));
    const QString lockFile = PortClaim::lockFilePath(device);
    ASSERT_FALSE(lockFile.isEmpty());
    const auto removeLockFile = qScopeGuard([&] { QFile::remove(lockFile); });

    // A job that was killed left its number, longer than ours, and no lock.
    QFile stale(lockFile);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
    stale.write("4194304 of a job that was killed\n");
    stale.close();

    PortClaim first;
    QString reason;
    ASSERT_TRUE(first.take(device, &reason)) << reason.toStdString();
    EXPECT_TRUE(first.holds(device));
    PortClaim second;
    EXPECT_FALSE(second.take(device, &reason));
    EXPECT_EQ(reason,
              QStringLiteral("it is in use by another job of this tool (process %1).").arg(::getpid()));

    first.release();
    EXPECT_FALSE(QFile::exists(lockFile));
    EXPECT_TRUE(second.take(device, &reason)) << reason.toStdString();
    second.release();
}

} // namespace
