/*
 * Puts a job's result into words for output: a fixed name for its kind, and its message on a
 * single line.
 */
#include "job/jobresult.h"

#include <QStringList>

QString JobResultName(JobResultKind kind)
{
    switch (kind) {
    case JobResultKind::Completed: return QStringLiteral("completed");
    case JobResultKind::Failed: return QStringLiteral("failed");
    case JobResultKind::TimedOut: return QStringLiteral("timed-out");
    case JobResultKind::NotVerified: return QStringLiteral("not-verified");
    case JobResultKind::PortFailed: return QStringLiteral("port-failed");
    case JobResultKind::Cancelled: return QStringLiteral("cancelled");
    }
    // Only a value outside the enumerators gets here; it counts as a failure.
    return QStringLiteral("failed");
}

QString OneLine(const QString& text)
{
    QStringList parts;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // Skipping blank lines avoids double blanks: "a", "" and " b" give "a b".
        if (!trimmed.isEmpty())
            parts << trimmed;
    }
    return parts.join(QLatin1Char(' '));
}
