/*
 * Builds the sentences that tell how a job, a loop of boards or an outbox stands; it only returns
 * text and prints nothing. SummaryLine takes one of two paths, for a completed job or for any
 * other ending, and both close with the same notes about the board and the record. Durations and
 * averages share one format.
 */
#include "cli/summary.h"

#include "cli/exitcodes.h"
#include "options/optioncatalog.h"
#include "records/recordstore.h"

#include <QStringList>

namespace {

// The mode's number is the index into WorkModeTexts, so the table must keep the order of the
// enumeration.
QString modeWord(WorkMode mode)
{
    return QString::fromLatin1(WorkModeTexts[std::size_t(mode)]).toLower();
}

// One decimal, with a point in every locale: 12.36 gives "12.4".
QString seconds(double value)
{
    return QString::number(value, 'f', 1);
}

// What the line adds about the file and the record.
QString notes(const JobOutcome& outcome)
{
    // Each part brings its own leading separator, so a missing one leaves no gap and the result
    // can follow any line directly.
    QString text;
    const BoardFacts& board = outcome.board;
    if (!board.label.isEmpty())
        text += QStringLiteral(", label %1").arg(board.label);
    if (!board.serial.isEmpty())
        text += QStringLiteral(", serial %1").arg(board.serial);
    if (!board.mac.isEmpty())
        text += QStringLiteral(", MAC %1").arg(board.mac);
    if (!outcome.wholeImageRange.isEmpty())
        text += QStringLiteral(", read as a whole flash image: %1 taken").arg(outcome.wholeImageRange);
    // Only the fact is added here, not the error's own text.
    if (!outcome.recordError.isEmpty())
        text += QStringLiteral("; job record not written");
    return text;
}

} // namespace

QString SummaryLine(WorkMode mode, const QString& sectionName, const JobOutcome& outcome)
{
    const QString job = QStringLiteral("%1 \"%2\"").arg(modeWord(mode), sectionName);
    if (outcome.completed()) {
        QString line = QStringLiteral("Completed: %1: %2 bytes (%3 on the wire) in %4 s")
                           .arg(job)
                           .arg(outcome.imageBytes)
                           .arg(outcome.wireBytes)
                           .arg(seconds(outcome.seconds));
        // A duration of zero gets no rate, which avoids a division by zero. The rate counts image
        // bytes, not those on the wire: 100000 / 1024 / 12.4 gives 7.9 KiB/s.
        if (outcome.seconds > 0)
            line += QStringLiteral(", %1 KiB/s")
                        .arg(QString::number(double(outcome.imageBytes) / 1024.0 / outcome.seconds, 'f', 1));
        if (!outcome.verify.isEmpty())
            line += QStringLiteral(", verify %1").arg(outcome.verify);
        return line + notes(outcome);
    }

    QString heading;
    // A result of kind Completed that gets here, with completed() false, is headed as a failure.
    switch (outcome.result.kind) {
    case JobResultKind::TimedOut: heading = QStringLiteral("Timed out"); break;
    case JobResultKind::NotVerified: heading = QStringLiteral("Not verified"); break;
    case JobResultKind::PortFailed: heading = QStringLiteral("Port failed"); break;
    case JobResultKind::Cancelled: heading = QStringLiteral("Cancelled"); break;
    case JobResultKind::Completed:
    case JobResultKind::Failed: heading = QStringLiteral("Failed"); break;
    }
    const QString text = OneLine(outcome.result.text);
    // The stage is a character code, printed as its letter; zero means that no stage was reached.
    const QString where = outcome.stage != 0 ? QStringLiteral("in stage %1").arg(QLatin1Char(outcome.stage))
                                             : QStringLiteral("before the board answered");
    // All five parts go into one arg() call, so a "%" in the section name or the error text is not
    // taken for a place to fill.
    QString line =
        QStringLiteral("%1: %2 %3 after %4 s: %5").arg(heading, job, where, seconds(outcome.seconds), text);
    // A read-back's own failure is the text already.
    if (!outcome.verify.isEmpty() && !outcome.verify.endsWith(text))
        line += QStringLiteral(", verify %1").arg(outcome.verify);
    // Heading and exit code both come from the result's kind, so they cannot disagree.
    return line + notes(outcome) + QStringLiteral(" (exit %1)").arg(ExitCodeOf(outcome.result.kind));
}

QString TallyLine(int passed, int failed, double meanSeconds)
{
    QString line = QStringLiteral("Boards: %1 passed, %2 failed").arg(passed).arg(failed);
    // With no boards counted there is no average to tell, and meanSeconds is ignored.
    if (passed + failed > 0)
        line += QStringLiteral("; %1 s per board on average").arg(seconds(meanSeconds));
    return line;
}

QString WaitingRecordsText(const RecordStore& store)
{
    const int count = store.waiting();
    // One arg() with both, so that a "%" in the server's address stays as it is.
    const QString text = count == 1
                             ? QStringLiteral("1 record waits in the outbox for %1").arg(store.target().text)
                             : QStringLiteral("%1 records wait in the outbox for %2")
                                   .arg(QString::number(count), store.target().text);
    // The outbox's own reason is shown when there is one; otherwise the line says how the records
    // will get forwarded.
    const QString reason = store.waitingReason();
    return text + (reason.isEmpty() ? QStringLiteral("; they are forwarded by the next run or by --forward.")
                                    : QStringLiteral(": ") + OneLine(reason));
}
