#include "job/jobsummary.h"

#include "job/exitcodes.h"
#include "options/optioncatalog.h"

#include <QStringList>

namespace {

QString modeWord(WorkMode mode)
{
    return QString::fromLatin1(WorkModeTexts[std::size_t(mode)]).toLower();
}

QString seconds(double value)
{
    return QString::number(value, 'f', 1);
}

// What the line adds about the file and the record.
QString notes(const JobOutcome& outcome)
{
    QString text;
    if (!outcome.wholeImageRange.isEmpty())
        text += QStringLiteral(", read as a whole flash image: %1 taken").arg(outcome.wholeImageRange);
    if (!outcome.recordError.isEmpty())
        text += QStringLiteral("; job record not written");
    return text;
}

} // namespace

QString OutcomeName(int exitCode)
{
    switch (exitCode) {
    case ExitSuccess: return QStringLiteral("completed");
    case ExitTimedOut: return QStringLiteral("timed-out");
    case ExitNotVerified: return QStringLiteral("not-verified");
    case ExitPortFailed: return QStringLiteral("port-failed");
    case ExitCancelled: return QStringLiteral("cancelled");
    default: return QStringLiteral("failed");
    }
}

QString SummaryLine(WorkMode mode, const QString& sectionName, const JobOutcome& outcome)
{
    const QString job = QStringLiteral("%1 \"%2\"").arg(modeWord(mode), sectionName);
    if (outcome.completed()) {
        QString line = QStringLiteral("Completed: %1: %2 bytes (%3 on the wire) in %4 s")
                           .arg(job)
                           .arg(outcome.imageBytes)
                           .arg(outcome.wireBytes)
                           .arg(seconds(outcome.seconds));
        if (outcome.seconds > 0)
            line += QStringLiteral(", %1 KiB/s")
                        .arg(QString::number(double(outcome.imageBytes) / 1024.0 / outcome.seconds, 'f', 1));
        if (!outcome.verify.isEmpty())
            line += QStringLiteral(", verify %1").arg(outcome.verify);
        return line + notes(outcome);
    }

    QString heading;
    switch (outcome.exitCode) {
    case ExitTimedOut: heading = QStringLiteral("Timed out"); break;
    case ExitNotVerified: heading = QStringLiteral("Not verified"); break;
    case ExitPortFailed: heading = QStringLiteral("Port failed"); break;
    case ExitCancelled: heading = QStringLiteral("Cancelled"); break;
    default: heading = QStringLiteral("Failed"); break;
    }
    const QString where = outcome.stage != 0 ? QStringLiteral("in stage %1").arg(QLatin1Char(outcome.stage))
                                             : QStringLiteral("before the board answered");
    QString line = QStringLiteral("%1: %2 %3 after %4 s: %5")
                       .arg(heading, job, where, seconds(outcome.seconds), outcome.text);
    // A read-back's own failure is the text already.
    if (!outcome.verify.isEmpty() && !outcome.verify.endsWith(outcome.text))
        line += QStringLiteral(", verify %1").arg(outcome.verify);
    return line + notes(outcome) + QStringLiteral(" (exit %1)").arg(outcome.exitCode);
}

QString OneLine(const QString& text)
{
    QStringList parts;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            parts << trimmed;
    }
    return parts.join(QLatin1Char(' '));
}

QString TallyLine(int passed, int failed, double meanSeconds)
{
    QString line = QStringLiteral("Boards: %1 passed, %2 failed").arg(passed).arg(failed);
    if (passed + failed > 0)
        line += QStringLiteral("; %1 s per board on average").arg(seconds(meanSeconds));
    return line;
}

namespace {

// Higher is more serious: a cancel, then a failure, a written but unproven
// image, a time-out, a port that could not be opened.
int exitCodeRank(int code)
{
    switch (code) {
    case ExitSuccess: return 0;
    case ExitPortFailed: return 1;
    case ExitTimedOut: return 2;
    case ExitNotVerified: return 3;
    case ExitUsage: return 5; // only ever the whole run's, before any port started
    case ExitCancelled: return 6;
    default: return 4; // a failure of the job
    }
}

} // namespace

int GangExitCode(const std::vector<int>& exitCodes)
{
    int result = ExitSuccess;
    for (int code : exitCodes) {
        if (exitCodeRank(code) > exitCodeRank(result))
            result = code;
    }
    return result;
}
