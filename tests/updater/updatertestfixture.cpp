#include "updatertestfixture.h"

#include "config/workingfiles.h"
#include "platform/tempdir.h"
#include "updater/updaterhandoff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

namespace {

// Long enough for a loaded machine; never reached when things work.
constexpr int PatienceMs = 30000;

} // namespace

int FileMode(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file type. The -1 for a failed stat equals no real mode.
    return static_cast<int>(info.st_mode & 07777);
}

void UpdaterFixture::SetUp()
{
    ASSERT_TRUE(m_root.isValid());
    ASSERT_TRUE(QDir().mkpath(appDir()));
    QString error;
    const QString tempDir = PrivateTempDir(&error);
    ASSERT_FALSE(tempDir.isEmpty()) << error.toStdString();
    HeldProgram written;
    ASSERT_TRUE(WriteUpdater(tempDir, &written, &error)) << error.toStdString();
    m_updater = written.path();
    resetExecutable();
}

void UpdaterFixture::resetExecutable()
{
    // QFile::copy does not overwrite an existing file, so the old one has to go first.
    QFile::remove(executable());
    ASSERT_TRUE(QFile::copy(QStringLiteral(UPDATER_PROBE_PATH), executable()));
    // The copy takes over the permissions of the built probe; chmod sets the exact mode, whatever
    // the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(executable()).constData(), ProbeMode), 0);
}

void UpdaterFixture::writeFlashText(const QByteArray& text)
{
    QFile file(flashTextPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
}

QByteArray UpdaterFixture::executableBytes() const
{
    return readTestFile(executable());
}

QByteArray UpdaterFixture::probeConfiguration(const QString& path) const
{
    QProcess probe;
    probe.start(path.isEmpty() ? executable() : path, {QStringLiteral("print")});
    // The marker text differs from "<default>" and from the texts the tests save, so a broken
    // executable shows up as a failed comparison.
    if (!probe.waitForFinished(PatienceMs) || probe.exitCode() != 0)
        return QByteArrayLiteral("<probe failed>");
    return probe.readAllStandardOutput();
}

QProcessEnvironment UpdaterFixture::updaterEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVELL_PROBE_STARTED"), startedMarker());
    return environment;
}

UpdaterResult UpdaterFixture::runUpdater(const QStringList& arguments)
{
    return runUpdater(arguments, updaterEnvironment());
}

// childSetup runs in the child process before the updater is loaded, so limits or user changes
// made there do not affect the test itself.
UpdaterResult UpdaterFixture::runUpdater(const QStringList& arguments, const QProcessEnvironment& environment,
                                         const std::function<void()>& childSetup)
{
    QProcess process;
    if (childSetup)
        process.setChildProcessModifier(childSetup);
    startUpdater(&process, arguments, environment);
    UpdaterResult result;
    // Also reached when the start failed, as ASSERT in startUpdater leaves only that function. The
    // result keeps exitCode -1, which no test expects.
    if (!process.waitForFinished(PatienceMs)) {
        process.kill();
        process.waitForFinished();
        result.messages = QStringLiteral("<the updater did not finish>");
        return result;
    }
    result.status = process.exitStatus();
    result.exitCode = process.exitCode();
    result.messages = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

void UpdaterFixture::startUpdater(QProcess* process, const QStringList& arguments,
                                  const QProcessEnvironment& environment)
{
    process->setProcessEnvironment(environment);
    process->start(m_updater, arguments);
    ASSERT_TRUE(process->waitForStarted(PatienceMs)) << process->errorString().toStdString();
}

bool UpdaterFixture::waitForMessage(QProcess* process, QString* messages, const QString& text)
{
    // Stops early when the process has ended, so an updater that quits fails the test at once, not
    // after 30 seconds. Each read drains stderr, which is why the text is gathered in *messages
    // and searched as a whole.
    return QTest::qWaitFor(
               [&] {
                   *messages += QString::fromLocal8Bit(process->readAllStandardError());
                   return messages->contains(text) || process->state() == QProcess::NotRunning;
               },
               PatienceMs) &&
           messages->contains(text);
}

std::unique_ptr<QProcess> UpdaterFixture::startHoldingProbe()
{
    auto probe = std::make_unique<QProcess>();
    probe->start(executable(), {QStringLiteral("hold")});
    // The probe prints "holding" once it runs, so from here on the executable is in use.
    const bool holding = probe->waitForStarted(PatienceMs) && probe->waitForReadyRead(PatienceMs) &&
                         probe->readAllStandardOutput().startsWith("holding");
    EXPECT_TRUE(holding);
    return probe;
}

void UpdaterFixture::startWaitingUpdater(QProcess* updater, QString* messages, const QStringList& arguments)
{
    ASSERT_NO_FATAL_FAILURE(startUpdater(updater, arguments.isEmpty() ? QStringList{executable()} : arguments,
                                         updaterEnvironment()));
    // The updater names the resolved file in its message, hence the canonical path.
    const QString waiting = QStringLiteral("waiting for ") + QFileInfo(executable()).canonicalFilePath();
    ASSERT_TRUE(waitForMessage(updater, messages, waiting)) << messages->toStdString();
}

void UpdaterFixture::releaseProbe(QProcess* probe)
{
    // Closing its standard input ends the probe's read loop, and it exits normally.
    probe->closeWriteChannel();
    EXPECT_TRUE(probe->waitForFinished(PatienceMs));
}

QByteArray UpdaterFixture::takeRestartReport()
{
    // The probe renames its finished report to this name, so a marker that exists is complete.
    if (!QTest::qWaitFor([&] { return QFile::exists(startedMarker()); }, PatienceMs))
        return QByteArray();
    const QByteArray report = readTestFile(startedMarker());
    QFile::remove(startedMarker());
    return report;
}

QStringList UpdaterFixture::strayFiles() const
{
    // Hidden is needed because the updater's copy has a name that begins with a dot.
    QStringList entries =
        QDir(appDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.removeAll(QStringLiteral("quorvell-probe"));
    entries.removeAll(QStringLiteral("_tmp_flash.txt"));
    return entries;
}
