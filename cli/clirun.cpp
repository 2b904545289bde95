#include "cli/clirun.h"

#include "cli/clijob.h"
#include "cli/jsonevents.h"
#include "cli/progressprinter.h"
#include "console/downloadimage.h"
#include "platform/fileerror.h"
#include "platform/interrupt.h"
#include "platform/plainfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimerEvent>

namespace {

// How often live rows are redrawn: often enough for the eye, rarely enough
// that a gang's terminal output costs next to nothing.
constexpr int RefreshMs = 250;
// How soon Ctrl-C reaches the jobs: every millisecond of it is line time in
// which more of an image goes to the boards.
constexpr int InterruptPollMs = 20;

} // namespace

CliRun::CliRun(const JobPlan& plan, const QString& workDir, ProgressPrinter& printer, JsonEvents* events)
    : m_plan(plan), m_workDir(workDir), m_printer(printer), m_events(events)
{
    for (int row = 0; row < int(plan.ports.size()); ++row) {
        m_jobs.push_back(std::make_unique<CliJob>(plan, row, printer, events));
        connect(m_jobs.back().get(), &CliJob::ended, this, &CliRun::onJobEnded);
    }
}

CliRun::~CliRun() = default;

int CliRun::run()
{
    for (const auto& job : m_jobs)
        job->startClock();
    if (m_plan.mode == WorkMode::Download && !prepareDownload())
        return finish();
    // Ctrl-C while the image was being prepared: no port is opened.
    if (m_plan.mode == WorkMode::Download && Interrupt::Requested()) {
        for (const auto& job : m_jobs)
            job->cancelByOperator();
        return finish();
    }

    for (const auto& job : m_jobs)
        job->start();

    m_interruptTimer.start(InterruptPollMs, this);
    if (m_printer.isLive())
        m_refreshTimer.start(RefreshMs, this);
    const bool allEnded =
        std::all_of(m_jobs.begin(), m_jobs.end(), [](const auto& job) { return job->hasEnded(); });
    if (!allEnded)
        m_loop.exec();
    return finish();
}

bool CliRun::prepareDownload()
{
    const DownloadFileCheck check = CheckDownloadFile(m_plan.file, m_plan.section.start, m_plan.section.size);
    if (check.verdict != DownloadFileVerdict::Accepted) {
        // Nothing has started: a wrong file, as a wrong option is.
        m_printer.message(refusalText(check));
        m_jobs.clear();
        return false;
    }

    // From here on the job has started: a failure is the host's (a full
    // disk, a file that changed), not a wrong option.
    for (int row = 0; row < m_printer.rows(); ++row)
        m_printer.setStatus(row, QStringLiteral("Preparing the image"));
    QString error;
    if (!m_jobs.front()->session().prepareImage({m_plan.file, check.wholeImage, m_workDir,
                                                 m_plan.section.start, m_plan.section.size, check.length,
                                                 m_plan.compression},
                                                &error)) {
        for (const auto& job : m_jobs)
            job->fail(error, ExitJobFailed);
        return false;
    }
    for (int row = 1; row < int(m_jobs.size()); ++row) {
        if (!shareImage(*m_jobs[std::size_t(row)], row, &error)) {
            for (const auto& job : m_jobs)
                job->fail(error, ExitJobFailed);
            return false;
        }
    }
    const TakenBytes& taken = m_jobs.front()->session().preparedImage().taken;
    if (taken.wholeImage)
        m_printer.message(
            QStringLiteral("%1 is a whole flash image: bytes %2 (%3 bytes) are taken for \"%4\".")
                .arg(FileError::displayName(m_plan.file), TakenRangeText(taken))
                .arg(taken.digest.length)
                .arg(m_plan.section.name));
    return true;
}

// The check's text, with what a script's log needs beside the window's
// words: the file's name and both lengths.
QString CliRun::refusalText(const DownloadFileCheck& check) const
{
    if (check.verdict != DownloadFileVerdict::TooLong)
        return check.message;
    return QStringLiteral("%1 %2 is %3 bytes long; section \"%4\" holds %5 bytes.")
        .arg(check.message, FileError::displayName(m_plan.file))
        .arg(check.length)
        .arg(m_plan.section.name)
        .arg(m_plan.section.size);
}

// Every further port gets the image prepared for the first one, under the
// same name in a working directory of its own (where its read-back lands
// beside it): a hard link to the same bytes, or a copy where the file system
// cannot link.
bool CliRun::shareImage(CliJob& job, int row, QString* error)
{
    const SharedState& first = m_jobs.front()->session().shared();
    const QString source = first.packedImagePath();
    const QString dir = m_workDir + QStringLiteral("port%1/").arg(row);
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("The working directory %1 cannot be created.").arg(dir);
        return false;
    }
    const QString target = dir + QFileInfo(source).fileName();
    if (!LinkOrCopyFile(source, target, error))
        return false;
    PreparedImage shared = m_jobs.front()->session().preparedImage();
    shared.packedImagePath = target;
    shared.header = first.imageHeader();
    return job.session().usePreparedImage(shared, error);
}

void CliRun::onJobEnded()
{
    if (std::all_of(m_jobs.begin(), m_jobs.end(), [](const auto& job) { return job->hasEnded(); }))
        m_loop.quit();
}

void CliRun::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_interruptTimer.timerId()) {
        if (Interrupt::Requested()) {
            m_interruptTimer.stop();
            for (const auto& job : m_jobs)
                job->cancelByOperator();
        }
    } else if (event->timerId() == m_refreshTimer.timerId()) {
        m_printer.refresh();
    }
}

// Each port's summary line, and the run's exit code.
int CliRun::finish()
{
    m_interruptTimer.stop();
    m_refreshTimer.stop();
    m_printer.finish();
    if (m_jobs.empty())
        return ExitUsage;
    std::vector<int> codes;
    for (int row = 0; row < int(m_jobs.size()); ++row) {
        const CliJob& job = *m_jobs[std::size_t(row)];
        m_printer.message(row, SummaryLine(m_plan.mode, m_plan.section.name, job.outcome()));
        codes.push_back(job.exitCode());
    }
    const int code = GangExitCode(codes);
    if (m_events)
        m_events->write(QString(), QStringLiteral("exit"), {{QStringLiteral("exitCode"), code}});
    return code;
}
