// The updater run for real on a copy of the probe, as the tool would start it.
#include "updatertestfixture.h"

#include "config/blockformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The bytes a save is expected to append. The block depends on the length of the file it is
// appended to, so fileLength must be the size before the append, including older blocks and
// restore tails.
QByteArray blockFor(const QByteArray& text, qsizetype fileLength)
{
    std::string block;
    EXPECT_TRUE(ConfigBlock::MakeBlock(text.toStdString(), std::uint64_t(fileLength), &block));
    return QByteArray::fromStdString(block);
}

QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Tells a replaced file from one rewritten in place: two files that exist side by side in one file
// system cannot share an inode number.
ino_t inodeOf(const QString& path)
{
    struct stat info = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_ino;
}

} // namespace

class UpdaterRun : public UpdaterFixture
{
};

// Every hand-off appends behind what is there, so older blocks stay as dead
// bytes, and the tool reads only the newest; the mode bits survive. The
// file is a new one each time: the updater never writes into the original.
TEST_F(UpdaterRun, EachHandOffAppendsAndTheNewestWins)
{
    struct Step
    {
        const char* text; // nullptr: restore
        // What the probe must print after the step, and also what its restart report must hold
        // behind the session line.
        QByteArray reads;
    };
    // The last sequence keeps an empty text apart from a restore: saving "" gives a valid block
    // that reads as "", while a restore reads as "<default>".
    const std::vector<std::vector<Step>> sequences = {
        {{"[Main]\r\nTitle=A\r\n", "[Main]\r\nTitle=A\r\n"}},
        {{"A", "A"}, {"B", "B"}},
        {{"A", "A"}, {nullptr, "<default>"}},
        {{"A", "A"}, {nullptr, "<default>"}, {"C", "C"}},
        {{nullptr, "<default>"}, {nullptr, "<default>"}},
        {{"", ""}},
    };
    for (const auto& steps : sequences) {
        // Sequences are independent, but the steps within one build on each other, each working on
        // the file that the step before left.
        resetExecutable();
        for (const Step& step : steps) {
            const bool restore = step.text == nullptr;
            // The conditional keeps a null text out of the string concatenation, which must not be
            // given a null pointer.
            SCOPED_TRACE(restore ? std::string("restore") : std::string("save \"") + step.text + '"');
            if (!restore)
                writeFlashText(step.text);
            const QByteArray before = executableBytes();
            const ino_t originalInode = inodeOf(executable());
            // A restore appends four zero bytes, a save a block made for the current length. With
            // a probe of N bytes, a restore gives N + 4, and a save after it must append a block
            // made for N + 4, not for N.
            const QByteArray tail = restore ? QByteArray(4, '\0') : blockFor(step.text, before.size());

            // The executable alone means a save; the word "restore" behind it selects the other
            // mode.
            const UpdaterResult result = runUpdater(
                restore ? QStringList{executable(), QStringLiteral("restore")} : QStringList{executable()});
            ASSERT_EQ(result.exitCode, 0) << result.messages.toStdString();
            EXPECT_EQ(executableBytes(), before + tail);
            EXPECT_NE(inodeOf(executable()), originalInode);
            EXPECT_EQ(FileMode(executable()), ProbeMode);
            EXPECT_EQ(probeConfiguration(), step.reads);
            // Waits for the restarted probe and removes its marker, so the next step cannot pick
            // up this step's report.
            EXPECT_EQ(takeRestartReport(), "session-leader\n" + step.reads);
            EXPECT_EQ(strayFiles(), QStringList());
        }
    }
}

TEST_F(UpdaterRun, WaitsUntilTheToolHasExited)
{
    writeFlashText("after the wait");
    const QByteArray before = executableBytes();
    const auto probe = startHoldingProbe();
    QProcess updater;
    QString messages;
    ASSERT_NO_FATAL_FAILURE(startWaitingUpdater(&updater, &messages));

    // startWaitingUpdater has returned, so the updater has already announced its wait. Up to the
    // release it must neither touch the executable nor leave a copy beside it.
    EXPECT_EQ(updater.state(), QProcess::Running);
    EXPECT_EQ(executableBytes(), before);
    EXPECT_EQ(strayFiles(), QStringList());

    releaseProbe(probe.get());
    ASSERT_TRUE(updater.waitForFinished(30000));
    // Reading stderr drains it. What startWaitingUpdater has read is in messages, so both parts
    // are joined to show the whole output.
    EXPECT_EQ(updater.exitCode(), 0) << (messages + updater.readAllStandardError()).toStdString();
    EXPECT_EQ(probeConfiguration(), "after the wait");
    EXPECT_EQ(takeRestartReport(), "session-leader\nafter the wait");
}

// A restore and a save handed off together both wait for the same tool;
// they take turns, so neither change is lost, and the file is whole.
TEST_F(UpdaterRun, TwoHandOffsAtOnceTakeTurns)
{
    writeFlashText("saved");
    const QByteArray original = executableBytes();
    const auto probe = startHoldingProbe();
    QProcess save;
    QProcess restore;
    QString saveMessages;
    QString restoreMessages;
    // Both updaters must have announced their wait before the probe is released; otherwise one
    // could finish before the other starts, and nothing would be tested about taking turns.
    ASSERT_NO_FATAL_FAILURE(startWaitingUpdater(&save, &saveMessages));
    ASSERT_NO_FATAL_FAILURE(
        startWaitingUpdater(&restore, &restoreMessages, {executable(), QStringLiteral("restore")}));

    releaseProbe(probe.get());
    ASSERT_TRUE(save.waitForFinished(30000));
    ASSERT_TRUE(restore.waitForFinished(30000));
    EXPECT_EQ(save.exitCode(), 0) << (saveMessages + save.readAllStandardError()).toStdString();
    EXPECT_EQ(restore.exitCode(), 0) << (restoreMessages + restore.readAllStandardError()).toStdString();

    // Either order is right, and the bytes tell which one happened. If the save went first, the
    // restore's four zeros come last and the probe reads "<default>".
    const QByteArray saveFirst = original + blockFor("saved", original.size()) + QByteArray(4, '\0');
    QByteArray restoreFirst = original + QByteArray(4, '\0');
    // If the restore went first, the block is made for the original length plus 4 and the probe
    // reads "saved". An updater that had measured the file before its turn would give neither
    // result.
    restoreFirst += blockFor("saved", restoreFirst.size());
    const QByteArray after = executableBytes();
    EXPECT_TRUE(after == saveFirst || after == restoreFirst) << "length " << after.size();
    EXPECT_EQ(probeConfiguration(), after == saveFirst ? QByteArray("<default>") : QByteArray("saved"));
    EXPECT_EQ(strayFiles(), QStringList());
}

TEST_F(UpdaterRun, GivesUpWhenTheToolKeepsRunning)
{
    writeFlashText("never");
    const QByteArray before = executableBytes();
    const auto probe = startHoldingProbe();
    QProcessEnvironment environment = updaterEnvironment();
    // Shortens the updater's patience so that the held probe outlasts it and the test need not sit
    // through the normal wait.
    environment.insert(QStringLiteral("QUORVELL_UPDATER_WAIT_MS"), QStringLiteral("50"));

    const UpdaterResult result = runUpdater({executable()}, environment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.messages.contains(QStringLiteral("is still running")))
        << result.messages.toStdString();
    EXPECT_EQ(executableBytes(), before);
    EXPECT_EQ(strayFiles(), QStringList());
    // Released only after the checks, so the executable was in use for the updater's whole run.
    releaseProbe(probe.get());
}

// The file behind the link is updated, the link stays a link, and the text
// comes from the real file's directory, not the link's.
TEST_F(UpdaterRun, UpdatesTheFileBehindALinkAndSaysSo)
{
    writeFlashText("real");
    const QString linkDir = root() + QStringLiteral("/links");
    ASSERT_TRUE(QDir().mkpath(linkDir));
    const QString link = linkDir + QStringLiteral("/tool");
    ASSERT_TRUE(QFile::link(executable(), link));
    // Has the same name as the real text file. Had the updater looked beside the link, the probe
    // would read "decoy" instead of "real".
    QFile decoy(linkDir + QStringLiteral("/_tmp_flash.txt"));
    ASSERT_TRUE(decoy.open(QIODevice::WriteOnly));
    decoy.write("decoy");
    decoy.close();

    const UpdaterResult result = runUpdater({link});
    ASSERT_EQ(result.exitCode, 0) << result.messages.toStdString();
    // The message names the fully resolved path, so the expected one is made canonical too; the
    // temporary directory may itself lie behind a link.
    EXPECT_TRUE(result.messages.contains(link + QStringLiteral(" resolves to ") + canonical(executable())))
        << result.messages.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(probeConfiguration(), "real");
    EXPECT_EQ(takeRestartReport(), "session-leader\nreal");
}

TEST_F(UpdaterRun, RefusesAWrongCommandLine)
{
    const QByteArray before = executableBytes();
    // In turn: no path, an empty path, the mode word in the wrong case, an unknown word, and one
    // argument too many. Each gives exit code 2, whereas a hand-off that fails later gives 1.
    const QStringList cases[] = {
        {},
        {QString()},
        {executable(), QStringLiteral("Restore")},
        {executable(), QStringLiteral("bogus")},
        {executable(), QStringLiteral("restore"), QStringLiteral("restore")},
    };
    for (const QStringList& arguments : cases) {
        const UpdaterResult result = runUpdater(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(result.messages.contains(QStringLiteral("usage:"))) << result.messages.toStdString();
    }
    EXPECT_EQ(executableBytes(), before);
}

TEST_F(UpdaterRun, LeavesTheExecutableAloneWhenTheHandOffIsBroken)
{
    // Each case names the path handed to the updater, the state of the saved text and a part of
    // the expected message. restarts is set where the target is a probe that can be started again.
    const struct
    {
        const char* name;
        QString target;
        bool textIsDirectory;
        const char* says;
        bool restarts;
    } cases[] = {
        {"no saved text", executable(), false, "_tmp_flash.txt: No such file or directory", true},
        {"saved text is a directory", executable(), true, "_tmp_flash.txt is not a regular file", true},
        {"no executable", appDir() + QStringLiteral("/missing"), false, "cannot find the executable", false},
        {"executable is a directory", appDir(), false, "is not a regular file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a directory or a file here. Each of the two calls clears
        // one kind and does nothing to the other; without the first, the directory from the second
        // case would remain for the third.
        QDir(flashTextPath()).removeRecursively();
        QFile::remove(flashTextPath());
        if (c.textIsDirectory) {
            ASSERT_TRUE(QDir().mkpath(flashTextPath()));
        }
        const QByteArray before = executableBytes();

        const UpdaterResult result = runUpdater({c.target});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.messages.contains(QLatin1String(c.says))) << result.messages.toStdString();
        // Looks at the real probe also in the cases whose target is another path.
        EXPECT_EQ(executableBytes(), before);
        EXPECT_EQ(strayFiles(), QStringList());
        // The tool had closed for the hand-off; it comes back unchanged.
        if (c.restarts) {
            // Taking the report also clears the marker; left in place, the first case's report
            // would be read again in the second.
            EXPECT_EQ(takeRestartReport(), "session-leader\n<default>");
        }
    }
}

TEST_F(UpdaterRun, LeavesTheExecutableAloneWhenItsDirectoryIsReadOnly)
{
    writeFlashText("nowhere");
    // ProbeMode 0751 lets other users run the file but not read it. With 0755 the updater can read
    // it under another user too, so the directory is the only obstacle left.
    ASSERT_EQ(::chmod(QFile::encodeName(executable()).constData(), 0755), 0);
    const QByteArray before = executableBytes();
    std::function<void()> childSetup;
    QString updater = m_updater;
    if (::geteuid() == 0) {
        // The superuser writes anywhere; the updater runs as nobody instead,
        // which needs a way through to the files.
        const QString sandbox = qEnvironmentVariable("QUORVELL_TEST_SANDBOX");
        // 0711 lets others pass through a directory without listing it.
        for (const QString& dir : {sandbox, root()})
            ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0711), 0);
        // The updater is written with mode 0700, which another user cannot start, hence a copy
        // with 0755.
        updater = root() + QStringLiteral("/updater");
        ASSERT_TRUE(QFile::copy(m_updater, updater));
        ASSERT_EQ(::chmod(QFile::encodeName(updater).constData(), 0755), 0);
        // Runs in the child before the updater is loaded. The groups have to go first, because
        // after setuid the process no longer has the right to change them. Exit code 99 marks a
        // failed switch and cannot pass for the expected 1.
        childSetup = [] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        };
    }
    // Comes after the text and the executable are in place. Without write permission on the
    // directory no new file can be created in it, which the updater's copy needs.
    ASSERT_EQ(::chmod(QFile::encodeName(appDir()).constData(), 0555), 0);
    // runUpdater starts whatever m_updater names, so the copy is swapped in for this one run. For
    // an ordinary user both names are equal and the swap changes nothing.
    std::swap(m_updater, updater);
    const UpdaterResult result = runUpdater({executable()}, updaterEnvironment(), childSetup);
    std::swap(m_updater, updater);
    ::chmod(QFile::encodeName(appDir()).constData(), 0755);

    EXPECT_EQ(result.exitCode, 1) << result.messages.toStdString();
    EXPECT_TRUE(result.messages.contains(QStringLiteral("cannot create a copy of ")))
        << result.messages.toStdString();
    EXPECT_TRUE(result.messages.contains(QStringLiteral("the configuration was not changed")));
    EXPECT_EQ(executableBytes(), before);
    EXPECT_EQ(strayFiles(), QStringList());
}

// A copy that cannot be written to the end (here: the file size limit) is
// removed again.
TEST_F(UpdaterRun, RemovesTheCopyWhenWritingItFails)
{
    writeFlashText("does not fit");
    const QByteArray before = executableBytes();
    // Leaves room for the probe's own bytes and two more, so the failure comes late, with a nearly
    // complete copy on disk that has to be removed.
    const rlim_t limit = rlim_t(before.size()) + 2;
    const UpdaterResult result = runUpdater({executable()}, updaterEnvironment(), [limit] {
        // By default this signal kills a process that writes past the limit. Ignoring it carries
        // over into the updater, whose write then fails with an error that it can report and clean
        // up after.
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit size = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.messages.contains(QStringLiteral("cannot write "))) << result.messages.toStdString();
    EXPECT_EQ(executableBytes(), before);
    EXPECT_EQ(strayFiles(), QStringList());
    EXPECT_EQ(takeRestartReport(), "session-leader\n<default>");
}

TEST_F(UpdaterRun, KilledWhileWaitingLeavesTheExecutableUntouched)
{
    writeFlashText("never");
    const QByteArray before = executableBytes();
    const auto probe = startHoldingProbe();
    QProcess updater;
    QString messages;
    ASSERT_NO_FATAL_FAILURE(startWaitingUpdater(&updater, &messages));

    // SIGKILL cannot be caught, so the updater gets no chance to tidy up: whatever holds below
    // already held while it was waiting.
    updater.kill();
    ASSERT_TRUE(updater.waitForFinished(30000));
    EXPECT_EQ(updater.exitStatus(), QProcess::CrashExit);
    releaseProbe(probe.get());

    EXPECT_EQ(executableBytes(), before);
    EXPECT_EQ(FileMode(executable()), ProbeMode);
    EXPECT_EQ(strayFiles(), QStringList());
}

// Killed while it copies a large executable, the updater leaves the old file
// or the new one, whole; a half copy may stay behind under its hidden name,
// where nothing reads it, and the next hand-off works.
TEST_F(UpdaterRun, KilledWhileCopyingLeavesTheOldOrTheNewFileWhole)
{
    // 32 << 20 is 33554432 bytes (32 MiB) of zeros, which makes copying slow enough for the test
    // to see the copy before it is complete.
    QByteArray large = executableBytes() + QByteArray(32 << 20, '\0');
    // The block goes behind the zeros and is made for the enlarged length, so that the probe reads
    // "large" and the old file can be told from the new one.
    large += blockFor("large", large.size());
    {
        // Rewriting in place keeps the mode bits. The scope closes the file before the probe is
        // run from it, since Linux refuses to execute a file that is open for writing.
        QFile file(executable());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(large), large.size());
    }
    ASSERT_EQ(probeConfiguration(), "large");
    writeFlashText("new");
    const QByteArray updated = large + blockFor("new", large.size());

    QProcess updater;
    startUpdater(&updater, {executable()}, updaterEnvironment());
    // Kill it as soon as its copy shows up.
    while (!updater.waitForFinished(0)) {
        // waitForFinished(0) only polls, so the directory is looked at as often as possible. If
        // the updater finishes before a copy is seen, the loop ends without a kill and the file
        // must be the updated one.
        if (!strayFiles().isEmpty()) {
            updater.kill();
            ASSERT_TRUE(updater.waitForFinished(30000));
            break;
        }
    }

    const QByteArray after = executableBytes();
    EXPECT_TRUE(after == large || after == updated) << "length " << after.size();
    EXPECT_EQ(FileMode(executable()), ProbeMode);
    for (const QString& stray : strayFiles())
        EXPECT_TRUE(stray.startsWith(QStringLiteral(".quorvell-probe.update-"))) << stray.toStdString();

    // Runs on whichever file was left. After a completed first update this adds a second block
    // with the same text, so the probe reads "new" either way.
    const UpdaterResult again = runUpdater({executable()});
    ASSERT_EQ(again.exitCode, 0) << again.messages.toStdString();
    EXPECT_EQ(probeConfiguration(), "new");
}
