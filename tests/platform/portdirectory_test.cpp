// Overrides of the port directory and who may leave them behind: a device
// registered for as long as a process runs stops counting when that process
// is gone, however it ended.
#include "platform/portdirectory.h"
#include "platform/processidentity.h"
#include "platform/profilestore.h"

#include "support/profilesandbox.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Numbers outside the fixed device scheme, so only overrides can map them.
constexpr unsigned Permanent = 201;
constexpr unsigned Ours = 202;
constexpr unsigned Dead = 203;
constexpr unsigned Reused = 204;

// The identity of a process that has ended by a kill.
QString identityOfAKilledProcess()
{
    QProcess sleeper;
    sleeper.start(QCoreApplication::applicationFilePath(), {QLatin1String(SleepingProcessArgument)});
    EXPECT_TRUE(sleeper.waitForStarted());
    const QString identity = ProcessIdentity::ofProcess(sleeper.processId());
    EXPECT_FALSE(identity.isEmpty());
    EXPECT_TRUE(ProcessIdentity::isRunning(identity));
    sleeper.kill();
    sleeper.waitForFinished();
    return identity;
}

class PortOverrides : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (unsigned number : {Permanent, Ours, Dead, Reused})
            PortDirectory::unregisterPort(number);
    }

    static void writeOwned(unsigned number, const QString& device, const QString& owner)
    {
        const QString key = QStringLiteral("COM%1").arg(number);
        ProfileStore::writeText(QStringLiteral("PortOwners"), key, owner);
        ProfileStore::writeText(QStringLiteral("Ports"), key, device);
    }

    static bool stored(const QString& section, unsigned number)
    {
        return ProfileStore::keys(section).contains(QStringLiteral("COM%1").arg(number));
    }
};

} // namespace

TEST_F(PortOverrides, AnOverrideOfAGoneProcessIsIgnoredAndRemoved)
{
    // What the numbers stand for without overrides: nothing on Linux, the
    // system's COM device on Windows.
    const QString systemDead = PortDirectory::devicePath(Dead);
    const QString systemReused = PortDirectory::devicePath(Reused);
    PortDirectory::registerPort(Permanent, QStringLiteral("/dev/pinned"));
    PortDirectory::registerPortWhileRunning(Ours, QStringLiteral("/dev/ours"));
    writeOwned(Dead, QStringLiteral("/dev/stale"), identityOfAKilledProcess());
    // This process's number with another start time: a later process that
    // got the number of the one that registered.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    writeOwned(Reused, QStringLiteral("/dev/reused"), pid + QStringLiteral(":1"));

    EXPECT_EQ(PortDirectory::devicePath(Permanent), QStringLiteral("/dev/pinned"));
    EXPECT_EQ(PortDirectory::devicePath(Ours), QStringLiteral("/dev/ours"));
    EXPECT_EQ(PortDirectory::devicePath(Dead), systemDead);
    EXPECT_EQ(PortDirectory::devicePath(Reused), systemReused);

    const QMap<unsigned, QString> known = PortDirectory::knownPorts();
    EXPECT_TRUE(known.contains(Permanent));
    EXPECT_TRUE(known.contains(Ours));
    EXPECT_FALSE(known.contains(Dead));
    EXPECT_FALSE(known.contains(Reused));

    // The stale entries are gone from the store, device and owner alike.
    for (unsigned number : {Dead, Reused}) {
        EXPECT_FALSE(stored(QStringLiteral("Ports"), number)) << number;
        EXPECT_FALSE(stored(QStringLiteral("PortOwners"), number)) << number;
    }
    EXPECT_TRUE(stored(QStringLiteral("Ports"), Permanent));
    EXPECT_FALSE(stored(QStringLiteral("PortOwners"), Permanent));
}

TEST_F(PortOverrides, AStaleOverrideFoundThroughTheListIsRemovedToo)
{
    writeOwned(Dead, QStringLiteral("/dev/stale"), identityOfAKilledProcess());
    EXPECT_FALSE(PortDirectory::knownPorts().contains(Dead));
    EXPECT_FALSE(stored(QStringLiteral("Ports"), Dead));
    EXPECT_FALSE(stored(QStringLiteral("PortOwners"), Dead));
}

TEST_F(PortOverrides, APermanentRegistrationDropsAnEarlierOwner)
{
    PortDirectory::registerPortWhileRunning(Permanent, QStringLiteral("/dev/ours"));
    PortDirectory::registerPort(Permanent, QStringLiteral("/dev/pinned"));
    EXPECT_FALSE(stored(QStringLiteral("PortOwners"), Permanent));
    EXPECT_EQ(PortDirectory::devicePath(Permanent), QStringLiteral("/dev/pinned"));
}

TEST(ProcessIdentity, NamesThisProcessAndNoOther)
{
    const QString self = ProcessIdentity::current();
    EXPECT_TRUE(self.startsWith(QString::number(QCoreApplication::applicationPid()) + QLatin1Char(':')));
    EXPECT_TRUE(ProcessIdentity::isRunning(self));
    for (const QString& identity : {QString(), QStringLiteral("abc"), QStringLiteral("0"),
                                    QStringLiteral("-5:1"), self.section(QLatin1Char(':'), 0, 0) + ":x"})
        EXPECT_FALSE(ProcessIdentity::isRunning(identity)) << identity.toStdString();
    EXPECT_FALSE(ProcessIdentity::isRunning(identityOfAKilledProcess()));
}

// Linux without /proc names a process by its id alone, and such a name keeps
// counting while the process runs; Windows always tells the creation time and
// makes no such names, so it takes none as naming a running process.
TEST(ProcessIdentity, AnIdAloneCountsWhereTheSystemMakesSuchIdentities)
{
    const QString idAlone = QString::number(QCoreApplication::applicationPid());
#ifdef Q_OS_WIN
    EXPECT_FALSE(ProcessIdentity::isRunning(idAlone));
#else
    EXPECT_TRUE(ProcessIdentity::isRunning(idAlone));
#endif
}
