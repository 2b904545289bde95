#include "cli/clirun.h"

#include "cli/clijob.h"
#include "cli/exitcodes.h"
#include "cli/jsonevents.h"
#include "cli/progressprinter.h"
#include "cli/summary.h"
#include "image/downloadimage.h"
#include "platform/fileerror.h"
#include "platform/interrupt.h"
#include "records/recordstore.h"
#include "station/station.h"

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

CliRun::CliRun(const JobPlan& plan, const QString& workDir, ProgressPrinter& printer, JsonEvents* events,
               const CliRecords& records)
    : m_plan(plan), m_workDir(workDir), m_printer(printer), m_events(events), m_records(records)
{
    if (m_records.store)
        connect(m_records.store, &RecordStore::waitingChanged, this, &CliRun::onRecordsWaiting);
}

CliRun::~CliRun()
{
    // The faces follow the station's ports; they go first.
    m_faces.clear();
    m_station.reset();
}

int CliRun::run()
{
    m_station = std::make_unique<Station>(m_plan, m_workDir);
    m_station->setRecordSink(m_records.store);
    m_station->setIdentitySource(m_records.identities);
    m_station->setBoardLabels(m_records.labels);
    for (int row = 0; row < m_station->portCount(); ++row)
        m_faces.push_back(std::make_unique<CliJob>(m_station->port(row), m_plan, row, m_printer, m_events));
    connect(m_station.get(), &Station::ended, &m_loop, &QEventLoop::quit);
    connect(m_station.get(), &Station::imageReady, this, &CliRun::onImageReady);

    m_station->start();
    m_interruptTimer.start(InterruptPollMs, this);
    if (m_printer.isLive())
        m_refreshTimer.start(RefreshMs, this);
    if (!m_station->hasEnded())
        m_loop.exec();
    return finish();
}

// The image is prepared: which bytes of a whole flash image go to the
// section, said once for every port.
void CliRun::onImageReady()
{
    const TakenBytes& taken = m_station->port(0).session().preparedImage().taken;
    if (taken.wholeImage)
        m_printer.message(
            QStringLiteral("%1 is a whole flash image: bytes %2 (%3 bytes) are taken for \"%4\".")
                .arg(FileError::displayName(m_plan.file), TakenRangeText(taken))
                .arg(taken.digest.length)
                .arg(m_plan.section.name));
}

void CliRun::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_interruptTimer.timerId()) {
        if (Interrupt::Requested()) {
            m_interruptTimer.stop();
            m_station->cancel();
        }
    } else if (event->timerId() == m_refreshTimer.timerId()) {
        m_printer.refresh();
    }
}

// Units wait for the server: said once for each reason (the server is
// away, refuses the password, ...), so that a loop's log stays readable.
void CliRun::onRecordsWaiting(int count, const QString& reason)
{
    if (count == 0 || reason.isEmpty() || reason == m_toldWaitingReason)
        return;
    m_toldWaitingReason = reason;
    m_printer.message(QStringLiteral("Records wait in the outbox for the server (%1 now): %2")
                          .arg(count)
                          .arg(OneLine(reason)));
}

// What waits for the server goes before the run ends, as far as the server
// takes it; what still waits is said. The number that waits.
int CliRun::forwardRecords()
{
    RecordStore* store = m_records.store;
    if (!store || !store->forwardsToServer())
        return 0;
    if (store->finishForwarding(m_records.forwardWaitMs))
        return 0;
    m_printer.message(WaitingRecordsText(*store));
    return store->waiting();
}

// Each port's summary line (a loop's: its count of boards), and the run's
// exit code.
int CliRun::finish()
{
    m_interruptTimer.stop();
    m_refreshTimer.stop();
    m_printer.finish();
    for (int row = 0; row < m_station->portCount(); ++row) {
        const StationPort& port = m_station->port(row);
        if (!m_plan.loop) {
            m_printer.message(row, SummaryLine(m_plan.mode, m_plan.section.name, port.lastOutcome()));
            continue;
        }
        m_printer.message(row, TallyLine(port.passed(), port.failed(), port.meanSeconds()));
        if (m_events)
            m_events->write(port.port().label, QStringLiteral("portTotals"),
                            {{QStringLiteral("passed"), port.passed()},
                             {QStringLiteral("failed"), port.failed()},
                             {QStringLiteral("meanSeconds"), port.meanSeconds()}});
    }
    const int code = GangExitCode(m_station->results());
    const int waiting = forwardRecords();
    if (m_events) {
        QJsonObject fields{{QStringLiteral("exitCode"), code}};
        if (m_records.store && m_records.store->forwardsToServer())
            fields.insert(QStringLiteral("recordsWaiting"), waiting);
        m_events->write(QString(), QStringLiteral("exit"), fields);
    }
    return code;
}
