// A gang from quorvell-cli's command line: what its port rules refuse
// before any port is opened, and a port that is let go at once when its job
// can go no further while the other ports work on.

#include "tests/e2e/clirunner.h"

#include "platform/portclaim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace {

// Whether the process has the device open.
bool opens(qint64 pid, const QString& device)
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& entry : descriptors.entryInfoList(QDir::System)) {
        if (entry.symLinkTarget() == device)
            return true;
    }
    return false;
}

} // namespace

// Two dumps into one file, and one device under two names (the device and
// a stable link to it): refused with exit code 2 and the rule's own words,
// and neither board hears a byte.
TEST_F(EndToEndTest, AGangThatBreaksThePortRulesIsRefusedBeforeAnyPortOpens)
{
    for (int i = 0; i < 2; ++i)
        startBoardAt(i, BoardSetup{});
    const QString link = path(QStringLiteral("usb-Quorvell_Board-if00-port0"));
    ASSERT_TRUE(QFile::link(device(0), link));
    struct Case
    {
        const char* what;
        QStringList arguments;
        QString message;
    };
    const Case cases[] = {
        {"a dump on two ports without {port}",
         {"--port", device(0), "--port", device(1), "--mode", "dump", "--file",
          path(QStringLiteral("dump.bin"))},
         "A dump on several ports needs {port} in --file, so that each port's bytes go to a file of their "
         "own."},
        {"one device under two names",
         {"--port", device(0), "--port", device(1), "--port", link, "--mode", "erase"},
         QStringLiteral("%1 and %2 are the same port (%2); give each port once.").arg(device(0), link)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult run = runCli(QStringList(c.arguments) << "--section" << Logo.name);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(boardBytesReceived(i), 0u) << "board " << i;
}

// A gang's dump whose file cannot be created on one port (its {port}
// folder is missing): that port's job ends as soon as its port is open,
// and the port is let go at once, no lock file and the line closed, while
// the other port's dump goes on until Ctrl-C.
TEST_F(EndToEndTest, AGangPortWhoseDumpFileCannotBeCreatedIsLetGoAtOnce)
{
    startBoardAt(0, BoardSetup{});
    BoardSetup stalling;
    stalling.faults = {QStringLiteral("stall@dump:60000")};
    startBoardAt(1, stalling);
    const QString token = device(1).mid(5).replace(QLatin1Char('/'), QLatin1Char('_')); // pts_4
    ASSERT_TRUE(QDir().mkpath(path(token)));
    const QString lockFile = PortClaim::lockFilePath(device(0));
    ASSERT_FALSE(lockFile.isEmpty());
    const QString failedFile =
        path(device(0).mid(5).replace(QLatin1Char('/'), QLatin1Char('_')) + "/dump.bin");

    bool failureShown = false;
    bool letGo = false;
    bool otherStillHeld = false;
    const CliResult run =
        runCli({"--port", device(0), "--port", device(1), "--mode", "dump", "--section", Logo.name, "--file",
                path(QStringLiteral("{port}/dump.bin"))},
               [&](QProcess& cli) {
                   cli.setReadChannel(QProcess::StandardError);
                   failureShown =
                       failureShown || cli.peek(cli.bytesAvailable()).contains(QFile::encodeName(failedFile));
                   if (!failureShown || letGo)
                       return;
                   letGo = !QFile::exists(lockFile) && !opens(cli.processId(), device(0));
                   if (letGo) {
                       otherStillHeld = opens(cli.processId(), device(1));
                       ::kill(pid_t(cli.processId()), SIGINT);
                   }
               });
    EXPECT_TRUE(failureShown) << run.err.toStdString();
    EXPECT_TRUE(letGo) << "the failed port was held until the end\n" << run.err.toStdString();
    EXPECT_TRUE(otherStillHeld) << "the other port's dump went on";
    EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
    EXPECT_TRUE(
        run.err.contains(device(0) + QStringLiteral(": Failed: dump \"Logo\" before the board answered")))
        << run.err.toStdString();
    EXPECT_EQ(boardBytesReceived(0), 0u);
}
