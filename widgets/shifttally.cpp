#include "widgets/shifttally.h"

#include "config/configmodel.h"
#include "job/jobresult.h"
#include "platform/fileerror.h"
#include "records/unitrow.h"

#include <QLabel>

ShiftTally::ShiftTally(const RecordTarget& target, const QString& station, const std::vector<Shift>& shifts,
                       QLabel* label)
    : m_label(label), m_source(target.text),
      m_counter(std::make_unique<ShiftCounter>(target, station, shifts))
{
    connect(m_counter.get(), &ShiftCounter::counted, this, &ShiftTally::show);
    m_label->show();
}

ShiftTally::~ShiftTally() = default;

std::unique_ptr<ShiftTally> ShiftTally::forConfiguration(const ConfigModel& config, const QString& programDir,
                                                         QLabel* label)
{
    QString error;
    const std::optional<RecordTarget> target = ParseRecordTarget(config.jobRecordPath(programDir), &error);
    if (!target || target->backend == RecordBackend::JsonLines)
        return nullptr;
    const std::optional<std::vector<Shift>> shifts = ParseShifts(config.shiftsSetting(), &error);
    if (!shifts) {
        // The day stands in for the shifts that cannot be read, and says so.
        auto tally = std::unique_ptr<ShiftTally>(
            new ShiftTally(*target, StationIdentityOf(config).station, {}, label));
        tally->m_note = error + QStringLiteral(" The day is counted instead.\n");
        return tally;
    }
    return std::unique_ptr<ShiftTally>(
        new ShiftTally(*target, StationIdentityOf(config).station, *shifts, label));
}

void ShiftTally::refresh()
{
    m_counter->refresh();
}

void ShiftTally::show(const ShiftCount& count)
{
    const ShiftSpan& span = count.span;
    const QString shift =
        span.name.isEmpty() ? QStringLiteral("the day %1").arg(span.day.toString(Qt::ISODate))
                            : QStringLiteral("the shift %1 of %2")
                                  .arg(span.day.toString(Qt::ISODate), FileError::escapedControls(span.name));
    const QString source = FileError::displayName(m_source);
    if (!count.error.isEmpty()) {
        if (!m_counted)
            m_label->setText(ShiftTallyText(count));
        m_label->setToolTip(
            m_note +
            QStringLiteral("The boards of %1 cannot be counted now: %2").arg(shift, OneLine(count.error)));
        return;
    }
    m_counted = true;
    m_label->setText(ShiftTallyText(count));
    m_label->setToolTip(m_note + QStringLiteral("This station's boards of %1 (%2 to %3), as %4 holds them")
                                     .arg(shift, span.start.toString(QStringLiteral("HH:mm")),
                                          span.end.toString(QStringLiteral("HH:mm")), source));
}

QString ShiftTallyText(const ShiftCount& count)
{
    const QString name = count.span.name.isEmpty()
                             ? QStringLiteral("Today")
                             : QStringLiteral("Shift ") + FileError::escapedControls(count.span.name);
    if (!count.error.isEmpty())
        return name + QStringLiteral(": not counted");
    const qint64 boards = count.passed + count.failed;
    QString text = QStringLiteral("%1: %2 passed \u00b7 %3 failed")
                       .arg(name, QString::number(count.passed), QString::number(count.failed));
    if (boards > 0)
        text += QStringLiteral(" \u00b7 %1 %")
                    .arg(QString::number(100.0 * double(count.passed) / double(boards), 'f', 1));
    return text;
}
