// The claim of a port on a station that several users share: whatever
// another user puts at a lock's name is refused at once and left alone,
// and what a lock file says is shown as plain text.
#include "platform/portclaim.h"

#include "support/otheruser.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <memory>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

class PortClaimTest : public ::testing::Test
{
protected:
    // A pseudo-terminal of the test's own: a device that no other test
    // uses, so that its lock names are this test's alone.
    void SetUp() override
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        m_device = QString::fromLatin1(::ptsname(m_master));
        ASSERT_FALSE(lockPath().isEmpty());
        // A lock left by an earlier holder of this terminal's number (a
        // test that ran beside this one) is stale now that the terminal is
        // ours.
        removeLocks();
    }

    void TearDown() override
    {
        removeLocks();
        ::close(m_master);
    }

    void removeLocks() const
    {
        for (const QString& name : {lockPath(), serialLockPath()}) {
            QDir(name).removeRecursively();
            ::unlink(native(name).constData());
        }
    }

    QString lockPath() const { return PortClaim::lockFilePath(m_device); }
    // Qt's own lock of the device, as its serial port names it.
    QString serialLockPath() const
    {
        return QStringLiteral("/var/lock/LCK..") +
               m_device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    }

    // take(), failing the test instead of hanging with it.
    std::optional<bool> takeWithin(PortClaim* claim, QString* reason)
    {
        auto result = std::make_shared<std::promise<std::pair<bool, QString>>>();
        std::future<std::pair<bool, QString>> done = result->get_future();
        std::thread([claim, device = m_device, result] {
            QString text;
            const bool taken = claim->take(device, &text);
            result->set_value({taken, text});
        }).detach();
        if (done.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
            return std::nullopt;
        const auto [taken, text] = done.get();
        *reason = text;
        return taken;
    }

    int m_master = -1;
    QString m_device;
};

void makeOld(const QString& path)
{
    const struct utimbuf old = {::time(nullptr) - 60, ::time(nullptr) - 60};
    ASSERT_EQ(::utime(native(path).constData(), &old), 0);
}

TEST_F(PortClaimTest, WhatStandsAtTheLockNameInsteadOfALockIsRefusedAtOnceAndLeftAlone)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    struct Case
    {
        const char* what;
        std::function<void()> plant;
        const char* told;
    };
    const Case cases[] = {
        {"pipe", [&] { ASSERT_EQ(::mkfifo(native(lockPath()).constData(), 0644), 0); },
         "a named pipe (FIFO)"},
        {"link", [&] { ASSERT_TRUE(QFile::link(target, lockPath())); }, "a link"},
        {"hard link",
         [&] { ASSERT_EQ(::link(native(target).constData(), native(lockPath()).constData()), 0); },
         "a file with 2 names (hard links)"},
        {"folder", [&] { ASSERT_TRUE(QDir().mkpath(lockPath())); }, "a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeTestFile(target, "precious");
        c.plant();
        PortClaim claim;
        QString reason;
        const std::optional<bool> taken = takeWithin(&claim, &reason);
        ASSERT_TRUE(taken.has_value()) << "the claim hangs";
        EXPECT_FALSE(*taken);
        EXPECT_TRUE(reason.startsWith(
            QStringLiteral("its lock file %1 is %2, not a lock file").arg(lockPath(), QLatin1String(c.told))))
            << reason.toStdString();
        EXPECT_EQ(readTestFile(target), "precious");
        TearDown();
        SetUp();
    }
}

// A pipe that another user plants at the lock name, which this user may
// not write: an open that waits for a writer would never return, and
// nothing (Cancel, Ctrl-C) could end the job.
TEST_F(PortClaimTest, AnotherUsersPipeAtTheLockNameDoesNotKeepTheClaimWaiting)
{
    const QByteArray lock = native(lockPath());
    const std::optional<bool> planted = AsOtherUser([&] { return ::mkfifo(lock.constData(), 0644) == 0; });
    if (!planted)
        GTEST_SKIP() << "only the superuser can act as another user here";
    ASSERT_TRUE(*planted);
    // The claim is taken by a third user, for whom the pipe is read-only.
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(5); // a claim that waits ends the child by the signal
        if (::setgroups(0, nullptr) != 0 || ::setgid(OtherGroupId - 1) != 0 || ::setuid(OtherUserId - 1) != 0)
            ::_exit(3);
        PortClaim claim;
        QString reason;
        const bool refused = !claim.take(m_device, &reason) && reason.contains(QLatin1String("a named pipe"));
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the claim waited on the pipe";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A lock file of another user, held or not: either their job holds the
// port or the file was planted. It is neither taken over nor quoted.
TEST_F(PortClaimTest, AnotherUsersLockFileIsNotTakenOverNorQuoted)
{
    const QByteArray lock = native(lockPath());
    OtherUserProcess holder;
    const std::optional<bool> planted = holder.start([&] {
        const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::write(fd, "\x1b[31mhacked\n", 12) == 12 && ::flock(fd, LOCK_EX) == 0;
    });
    if (!planted)
        GTEST_SKIP() << "only the superuser can act as another user here";
    ASSERT_TRUE(*planted);
    PortClaim claim;
    QString reason;
    EXPECT_FALSE(claim.take(m_device, &reason));
    EXPECT_TRUE(reason.startsWith(QStringLiteral("its lock file %1 belongs to user ").arg(lockPath())))
        << reason.toStdString();
    EXPECT_FALSE(reason.contains(QLatin1String("hacked"))) << reason.toStdString();
    EXPECT_EQ(readTestFile(lockPath()), "\x1b[31mhacked\n");
}

// The text of a lock that this user's other job holds reaches the
// operator as plain text; a lock file that no one holds is taken over and
// says so.
TEST_F(PortClaimTest, AHoldersTextIsShownEscapedAndATakeoverRewritesIt)
{
    writeTestFile(lockPath(), "\x1b]0;owned\x07 now\n");
    const int holder = ::open(native(lockPath()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    PortClaim claim;
    QString reason;
    EXPECT_FALSE(claim.take(m_device, &reason));
    EXPECT_EQ(
        reason,
        QStringLiteral(
            "it is in use by another job of this tool (its lock file says \"\\x1B]0;owned\\x07 now\")."));
    ::close(holder);

    EXPECT_TRUE(claim.take(m_device, &reason)) << reason.toStdString();
    EXPECT_EQ(readTestFile(lockPath()), QByteArray::number(qint64(::getpid())) + '\n');
    claim.release();
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
}

// Qt's serial port keeps a lock of its own and takes an empty one, which
// names no program, for another program's for half a minute, and for ever
// when it belongs to another user.
TEST_F(PortClaimTest, AnEmptySerialLockIsNoPermanentUse)
{
    writeTestFile(serialLockPath(), "");
    makeOld(serialLockPath());
    PortClaim claim;
    QString reason;
    ASSERT_TRUE(claim.take(m_device, &reason)) << reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(serialLockPath()));
    QSerialPort port(m_device);
    EXPECT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    port.close();
    claim.release();

    // One that a program holds is that program's, and stays.
    writeTestFile(serialLockPath(), "");
    makeOld(serialLockPath());
    const int holder = ::open(native(serialLockPath()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_TRUE(claim.take(m_device, &reason)) << reason.toStdString();
    EXPECT_TRUE(QFileInfo::exists(serialLockPath()));
    claim.release();
    ::close(holder);
}

TEST_F(PortClaimTest, AnotherUsersEmptySerialLockIsRefusedNamingIt)
{
    const QByteArray lock = native(serialLockPath());
    const std::optional<bool> planted = AsOtherUser([&] {
        const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const struct utimbuf old = {::time(nullptr) - 60, ::time(nullptr) - 60};
        return fd >= 0 && ::utime(lock.constData(), &old) == 0;
    });
    if (!planted)
        GTEST_SKIP() << "only the superuser can act as another user here";
    ASSERT_TRUE(*planted);
    // The superuser could remove it; another user cannot.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(OtherGroupId - 1) != 0 || ::setuid(OtherUserId - 1) != 0)
            ::_exit(3);
        PortClaim claim;
        QString reason;
        const bool refused =
            !claim.take(m_device, &reason) &&
            reason.startsWith(
                QStringLiteral("its serial lock file %1 names no running program").arg(serialLockPath()));
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(QFileInfo::exists(serialLockPath()));
}

// A job that was killed left its lock file: the next job takes it over and
// writes its own process id, so a second job is told the right holder.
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
