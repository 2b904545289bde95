#include "cli/jobsummary.h"

#include "cli/clirequest.h"
#include "options/optioncatalog.h"

#include <QStringList>

namespace {

QString modeWord(WorkMode mode)
{
    // The mode's value is the index into WorkModeTexts, so the enumeration and the table must keep
    // the same order.
    return QString::fromLatin1(WorkModeTexts[std::size_t(mode)]).toLower();
}

QString seconds(double value)
{
    return QString::number(value, 'f', 1);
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
        return line;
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
    return line + QStringLiteral(" (exit %1)").arg(outcome.exitCode);
}

QString OneLine(const QString& text)
{
    QStringList parts;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // Dropping blank lines keeps the join from adding double spaces: "A\r\n\n  B" becomes "A
        // B".
        if (!trimmed.isEmpty())
            parts << trimmed;
    }
    return parts.join(QLatin1Char(' '));
}
