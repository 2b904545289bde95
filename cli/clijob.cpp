/*
 * Turns the signals of one station port into two outputs: a printer row for the person at the
 * terminal and, when a JsonEvents is given, named events for a program. The constructor makes the
 * connections, and afterwards the object only reacts. A job starts its row's clock and writes
 * "start", its reports update the row and write events as they come, and its end closes the row
 * and writes "end" with the outcome.
 */
#include "cli/clijob.h"

#include "cli/exitcodes.h"
#include "cli/jsonevents.h"
#include "cli/progressprinter.h"
#include "cli/summary.h"
#include "options/optioncatalog.h"
#include "platform/serialbyid.h"
#include "station/stationport.h"

namespace {

// Stage 0 means no stage and becomes an empty text; otherwise the text would hold a NUL character.
// Stage 'A' would give "A".
QString stageText(char stage)
{
    return stage == 0 ? QString() : QString(QLatin1Char(stage));
}

QString modeText(WorkMode mode)
{
    // The mode's value is the index, so WorkModeTexts has to keep the order of WorkMode and hold
    // an entry for each mode passed here.
    return QString::fromLatin1(WorkModeTexts[std::size_t(mode)]);
}

} // namespace

// Every connection has this object as its context, so the handlers stop when it is destroyed. The
// events pointer may be null; emitEvent tests it, so the handlers need not.
CliJob::CliJob(StationPort& port, const JobPlan& plan, int row, ProgressPrinter& printer, JsonEvents* events)
    : m_port(port), m_plan(plan), m_row(row), m_printer(printer), m_events(events)
{
    // A notice takes the place of the row's status but writes no event, so a program reading the
    // events does not see it.
    connect(&port, &StationPort::noticeShown, this,
            [this](const QString& text) { m_printer.setStatus(m_row, text); });
    connect(&port, &StationPort::statusChanged, this, [this](const QString& text, char stage) {
        m_printer.setStatus(m_row, text);
        emitEvent(QStringLiteral("status"),
                  {{QStringLiteral("text"), text}, {QStringLiteral("stage"), stageText(stage)}});
    });
    connect(&port, &StationPort::subProgressChanged, this, [this](int percent) {
        m_printer.setSub(m_row, percent);
        emitEvent(QStringLiteral("sub"), {{QStringLiteral("percent"), percent}});
    });
    // Estimates move only the printed percentage. The "sub" events carry the percentages from
    // subProgressChanged alone, so a reader of the events never takes an estimate for a report.
    connect(&port, &StationPort::estimatedSubProgress, this,
            [this](int percent) { m_printer.setSub(m_row, percent); });
    connect(&port, &StationPort::mainProgressChanged, this, [this](int percent) {
        m_printer.setMain(m_row, percent);
        emitEvent(QStringLiteral("main"), {{QStringLiteral("percent"), percent}});
    });
    // The count is widened to qint64 because a JSON value takes no unsigned type, and an int would
    // turn counts from 2147483648 up negative: 3000000000 bytes arrive as 3000000000.
    connect(&port, &StationPort::burstStarted, this, [this](quint32 bytes) {
        emitEvent(QStringLiteral("burstStart"), {{QStringLiteral("bytes"), qint64(bytes)}});
    });
    connect(&port, &StationPort::burstStopped, this, [this] { emitEvent(QStringLiteral("burstStop")); });
    connect(&port, &StationPort::verifyStarted, this, [this] { emitEvent(QStringLiteral("verifyStart")); });
    connect(&port, &StationPort::verifyFinished, this, [this](bool matches, const QString& detail) {
        emitEvent(QStringLiteral("verifyEnd"),
                  {{QStringLiteral("matches"), matches}, {QStringLiteral("detail"), detail}});
    });
    // The box is only reported here; no answer goes back to the port. Icons other than Warning are
    // all written as "other".
    connect(&port, &StationPort::boxRequested, this,
            [this](const QString& caption, const QString& text, BoxService::Icon icon) {
                emitEvent(QStringLiteral("box"), {{QStringLiteral("caption"), caption},
                                                  {QStringLiteral("text"), text},
                                                  {QStringLiteral("icon"), icon == BoxService::Icon::Warning
                                                                               ? QStringLiteral("warning")
                                                                               : QStringLiteral("other")}});
            });
    connect(&port, &StationPort::message, this,
            [this](const QString& text) { m_printer.message(m_row, text); });
    connect(&port, &StationPort::recordFailed, this, [this](const QString& path, const QString& error) {
        emitEvent(QStringLiteral("recordError"),
                  {{QStringLiteral("path"), path}, {QStringLiteral("error"), error}});
    });
    connect(&port, &StationPort::jobStarted, this, &CliJob::onJobStarted);
    connect(&port, &StationPort::jobEnded, this, &CliJob::onJobEnded);
}

CliJob::~CliJob() = default;

void CliJob::onJobStarted()
{
    m_printer.startClock(m_row);
    QJsonObject options;
    // The list's id serves twice, to find the position chosen in the plan and to turn that
    // position into its entry's text. The keys are the command line's option names.
    for (const TargetOptionList& list : TargetOptionLists)
        options.insert(QLatin1String(list.cliOption),
                       OptionEntryText(list.id, m_plan.optionPositions[list.id]));
    const QJsonObject section{{QStringLiteral("name"), m_plan.section.name},
                              {QStringLiteral("start"), qint64(m_plan.section.start)},
                              {QStringLiteral("size"), qint64(m_plan.section.size)}};
    // Device and file are taken from the port's own plan, while mode, section, options and verify
    // come from the job's plan.
    const PortPlan& port = m_port.port();
    emitEvent(QStringLiteral("start"), {{QStringLiteral("device"), port.device},
                                        {QStringLiteral("byId"), SerialById::nameOf(port.device)},
                                        {QStringLiteral("mode"), modeText(m_plan.mode).toLower()},
                                        {QStringLiteral("section"), section},
                                        {QStringLiteral("options"), options},
                                        {QStringLiteral("file"), port.file},
                                        {QStringLiteral("verify"), m_plan.verify}});
}

void CliJob::onJobEnded(const JobOutcome& outcome)
{
    // The row is closed before anything else is put out, so that a loop's summary message below
    // follows a finished row.
    m_printer.endRow(m_row);
    // These fields are in every "end" event, whatever the outcome. An empty verify outcome is
    // written as "off", so a reader need not treat an empty text as a case of its own.
    QJsonObject fields{
        {QStringLiteral("outcome"), JobResultName(outcome.result.kind)},
        {QStringLiteral("exitCode"), ExitCodeOf(outcome.result.kind)},
        {QStringLiteral("text"), OneLine(outcome.result.text)},
        {QStringLiteral("stage"), stageText(outcome.stage)},
        {QStringLiteral("seconds"), outcome.seconds},
        {QStringLiteral("imageBytes"), outcome.imageBytes},
        {QStringLiteral("wireBytes"), outcome.wireBytes},
        {QStringLiteral("verify"), outcome.verify.isEmpty() ? QStringLiteral("off") : outcome.verify},
        {QStringLiteral("wholeImage"), outcome.wholeImageRange},
        {QStringLiteral("record"), recordState(outcome)},
        {QStringLiteral("unitId"), outcome.unitId}};
    // A board's own label and identity, where the configuration gives them.
    if (m_plan.givesIdentities() || m_plan.asksForLabels()) {
        // These four are missing from the event, not empty, when the plan neither gives identities
        // nor asks for labels; a reader has to allow for that.
        fields.insert(QStringLiteral("label"), outcome.board.label);
        fields.insert(QStringLiteral("serial"), outcome.board.serial);
        fields.insert(QStringLiteral("mac"), outcome.board.mac);
        fields.insert(QStringLiteral("identity"), outcome.board.identityOutcome);
    }
    emitEvent(QStringLiteral("end"), fields);
    // A loop's boards end one after another; each says how it went at once.
    if (m_plan.loop)
        m_printer.message(m_row, SummaryLine(m_plan.mode, m_plan.section.name, outcome));
}

// The "record" of the end event: "off" without a record file, "written",
// or "failed: " and why.
QString CliJob::recordState(const JobOutcome& outcome) const
{
    // The path is tested first, because a job without a record file has no record error either and
    // would otherwise be reported as "written".
    if (m_plan.recordPath.isEmpty())
        return QStringLiteral("off");
    return outcome.recordError.isEmpty() ? QStringLiteral("written")
                                         : QStringLiteral("failed: ") + outcome.recordError;
}

void CliJob::emitEvent(const QString& name, const QJsonObject& fields)
{
    // Without a JsonEvents the event is dropped, and the printer's row is then the only output.
    // The port's label goes with each event, so that events of several ports can be told apart.
    if (m_events)
        m_events->write(m_port.port().label, name, fields);
}
