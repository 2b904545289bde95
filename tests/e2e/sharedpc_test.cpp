// quorvell-cli on a station PC that several users share: its private
// working folder cannot be swapped under it, a temporary directory that
// others may change is refused, and no run leaves its folder behind.

#include "tests/e2e/clirunner.h"

#include "platform/fileerror.h"
#include "platform/filekind.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString privateDir()
{
    return QDir::tempPath() + QStringLiteral("/quorvell-%1").arg(::getuid());
}

QStringList runFolders(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("cli-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

class SharedStation : public EndToEndTest
{
protected:
    // An erase on a board that never answers, waiting for it until Ctrl-C;
    // whileWaiting runs once the run's folder exists and the job waits.
    CliResult runWaitingJob(const std::function<void(QProcess&)>& whileWaiting)
    {
        startBoard(QStringLiteral("TQ207V"), {QStringLiteral("silent")});
        int roundsSinceFolder = 0;
        bool done = false;
        return runCli({"--port", device(), "--mode", "erase", "--section", Logo.name, "--boot-wait", "0"},
                      [&](QProcess& cli) {
                          if (done || runFolders(privateDir()).isEmpty() || ++roundsSinceFolder < 15)
                              return;
                          done = true;
                          whileWaiting(cli);
                      });
    }
};

// Ctrl-C cancels and a second one ends the program at once: either way the
// run's working folder goes. A kill (SIGTERM) and a terminal that goes away
// (SIGHUP) cancel as Ctrl-C does.
TEST_F(SharedStation, TheRunsFolderGoesWithTheRunAfterOneCtrlCOrTwo)
{
    const std::pair<int, int> cases[] = {{SIGINT, 1}, {SIGINT, 2}, {SIGTERM, 1}, {SIGHUP, 1}};
    for (const auto& [signal, signals] : cases) {
        SCOPED_TRACE(std::to_string(signal) + " sent " + std::to_string(signals) + " times");
        const CliResult run = runWaitingJob([&](QProcess& cli) {
            for (int i = 0; i < signals; ++i)
                ::kill(pid_t(cli.processId()), signal);
        });
        EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
        EXPECT_EQ(runFolders(privateDir()), QStringList());
        EXPECT_EQ(takeBoardDeviations(), QStringList());
    }
}

// The private folder swapped while a run works (as another user could
// through a folder above it that they may write), with a link in place of
// the run's folder: the clean-up removes the run's own folder and nothing
// the link leads to.
TEST_F(SharedStation, ASwappedFolderCannotLeadTheCleanUpElsewhere)
{
    const QString precious = path(QStringLiteral("precious"));
    ASSERT_TRUE(QDir().mkpath(precious));
    writeTestFile(precious + QStringLiteral("/keep.txt"), "keep");
    const QString moved = QDir::tempPath() + QStringLiteral("/moved");
    QString runName;
    const CliResult run = runWaitingJob([&](QProcess& cli) {
        runName = runFolders(privateDir()).value(0);
        ASSERT_EQ(::rename(QFile::encodeName(privateDir()).constData(), QFile::encodeName(moved).constData()),
                  0);
        ASSERT_TRUE(QDir().mkpath(privateDir()));
        ASSERT_TRUE(QFile::link(precious, privateDir() + QLatin1Char('/') + runName));
        ::kill(pid_t(cli.processId()), SIGINT);
    });
    EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
    ASSERT_FALSE(runName.isEmpty());
    EXPECT_EQ(readTestFile(precious + QStringLiteral("/keep.txt")), "keep");
    EXPECT_TRUE(QFileInfo(privateDir() + QLatin1Char('/') + runName).isSymLink()) << "the link stays";
    EXPECT_EQ(runFolders(moved), QStringList()) << "the run's own folder went";
}

// A temporary directory that other users may change, or one that does not
// exist, stops a run before anything starts, with what to do about it.
TEST_F(SharedStation, AnUnsafeOrMissingTemporaryDirectoryIsRefused)
{
    const QString open = QDir::tempPath() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const QString missing = QDir::tempPath() + QStringLiteral("/missing");
    struct Case
    {
        QString tmpdir;
        QString told;
    };
    const Case cases[] = {
        {open, QStringLiteral("The temporary directory %1 may be written by other users").arg(open)},
        {missing, QStringLiteral("The temporary directory %1 that TMPDIR names does not exist").arg(missing)},
    };
    const QByteArray saved = qgetenv("TMPDIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir.toStdString());
        qputenv("TMPDIR", QFile::encodeName(c.tmpdir));
        const CliResult run = runCli({"--list-sections"});
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.told)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    qputenv("TMPDIR", saved);
    EXPECT_TRUE(QDir(open).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// A configuration handed to an operator whose record climbs out of its
// folder (into the operator's home, say), and a record name that is a link
// or a named pipe: the job runs and ends as ever, nothing is written
// there, and the summary says the record was not written.
TEST_F(SharedStation, ARecordThatLeadsElsewhereIsRefusedAndTold)
{
    const QString home = path(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    writeTestFile(home + QStringLiteral("/.bashrc"), "# the operator's own\n");
    const QString tool = path(QStringLiteral("home/tool"));
    ASSERT_TRUE(QDir().mkpath(tool));
    QByteArray text = readTestFile(configPath());
    text.replace("[Config]\r\n", "[Config]\r\nJobRecord=../.bashrc\r\n");
    writeTestFile(tool + QStringLiteral("/line.ini"), text);
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/.bashrc"), path(QStringLiteral("record-link"))));
    const QString pipe = path(QStringLiteral("record-pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    struct Case
    {
        QStringList arguments;
        QString told;
    };
    const Case cases[] = {
        {{"--config", tool + QStringLiteral("/line.ini")},
         QStringLiteral("The configuration's JobRecord=../.bashrc leads out of the folder %1").arg(tool)},
        {{"--record", path(QStringLiteral("record-link"))},
         FileError::notRegularFile(FileKind::Link, path(QStringLiteral("record-link")))},
        {{"--record", pipe}, FileError::notRegularFile(FileKind::NamedPipe, pipe)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        startBoard(QStringLiteral("TQ205"));
        const CliResult run = runCli(
            QStringList{"--port", device(), "--chip", "TQ205", "--mode", "erase", "--section", Logo.name} +
            c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(boardJob().clean());
        EXPECT_TRUE(run.err.contains(QLatin1String("The job record was not written: ") + c.told))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String("; job record not written"))) << run.err.toStdString();
        EXPECT_EQ(readTestFile(home + QStringLiteral("/.bashrc")), "# the operator's own\n");
        EXPECT_EQ(takeBoardDeviations(), QStringList());
    }
}

} // namespace
