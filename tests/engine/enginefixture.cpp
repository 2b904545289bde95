/*
 * Runs an engine thread against a test board and turns what the engine posts into text lines that
 * tests can wait for and compare. Engine messages, and the beeps and boxes wrapped as marker
 * events, arrive at one recorder, so a single list shows their order. The recorder fills only
 * while the test's thread processes events, which the waiting helpers do. State that belongs to
 * the engine's thread is reached by running a call there and blocking until it returns.
 */
#include "enginefixture.h"

#include "base/serialline.h"
#include "base/threadhandover.h"
#include "engine/disposalthread.h"
#include "engine/messages.h"
#include "scriptedboard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

class MarkerEvent : public QEvent
{
public:
    explicit MarkerEvent(const QString& line) : QEvent(ReportRecorder::markerType()), m_line(line) {}
    QString line() const { return m_line; }

private:
    QString m_line;
};

QString boxKindName(WorkerBox kind)
{
    switch (kind) {
    case WorkerBox::CannotOpenPort: return QStringLiteral("cannot-open-port");
    case WorkerBox::SendDataError: return QStringLiteral("send-data-error");
    case WorkerBox::JobError: return QStringLiteral("job-error");
    }
    return QString();
}

} // namespace

QEvent::Type ReportRecorder::markerType()
{
    // Registered once, on first use. The engine's thread creates markers while the test's thread
    // compares types, and the initialization of a local static is safe between threads.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool ReportRecorder::event(QEvent* event)
{
    const PostedMessage* message = ReceivedMessage(event);
    if (event->type() == markerType()) {
        const QString line = static_cast<MarkerEvent*>(event)->line();
        if (line.startsWith(QLatin1String("box ")))
            m_portAnswersAtLastBox = m_portAnswers.size();
        m_reports << line;
        return true;
    }
    if (!message)
        return QObject::event(event);
    switch (message->message()) {
    case WM_DL_PROGRESS:
        // The letter travels in the message but the text is read from the shared state now, so a
        // text set in the meantime is paired with the older letter. letters() leaves the text out.
        if (message->wParam() == 0) {
            m_reports
                << QStringLiteral("status %1 %2").arg(QChar(char(message->lParam()))).arg(m_app.statusText());
        } else {
            m_reports << QStringLiteral("%1 %2")
                             .arg(message->wParam() == 1 ? "sub" : "main")
                             .arg(message->lParam());
        }
        break;
    case WM_DL_TIMER_ON: m_reports << QStringLiteral("timer-on %1").arg(message->wParam()); break;
    case WM_DL_TIMER_OFF: m_reports << QStringLiteral("timer-off"); break;
    case WM_DL_FINISHED:
        m_reports << (JobEnd(message->wParam()) == JobEnd::Completed ? QStringLiteral("finished completed")
                                                                     : QStringLiteral("finished failed"));
        break;
    case WM_DL_PORT_OPEN: m_portAnswers << PortAnswer{message->wParam() == 1, message->lParam()}; break;
    // An unknown message becomes a line of its own, so an exact comparison of the reports fails
    // instead of missing it.
    default: m_reports << QStringLiteral("unexpected message %1").arg(message->message()); break;
    }
    return true;
}

// Drops only what has been handled. Events still queued are recorded afterwards.
void ReportRecorder::clear()
{
    m_reports.clear();
    m_portAnswers.clear();
    m_portAnswersAtLastBox = 0;
}

bool ReportRecorder::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    return ProcessEventsUntil(done, timeoutMs);
}

bool ReportRecorder::waitFor(const QString& line, int timeoutMs)
{
    // Searches the whole list, so a line already recorded satisfies the wait at once. Call clear()
    // first when the same line is expected again.
    return waitUntil([&] { return m_reports.contains(line); }, timeoutMs);
}

QStringList ReportRecorder::letters() const
{
    static const QRegularExpression statusText(QStringLiteral("^(status .) .*$"));
    QStringList lines = m_reports;
    for (QString& line : lines)
        line.replace(statusText, QStringLiteral("\\1"));
    return lines;
}

void RecordingEngineBoxes::showBox(WorkerBox kind, const QString& text)
{
    // Both values go into one arg() call, so a "%1" inside the text is not taken for a
    // placeholder.
    PostEvent(m_recorder, new MarkerEvent(QStringLiteral("box %1|%2").arg(boxKindName(kind), text)));
}

void RecordingEngineBoxes::beep()
{
    PostEvent(m_recorder, new MarkerEvent(QStringLiteral("beep")));
}

std::unique_ptr<TestBoard> EngineTest::makeBoard()
{
    return std::make_unique<ScriptedBoard>(BoardPort);
}

void EngineTest::SetUp()
{
    app.m_nInitTimeMS = 5;
    board = makeBoard();
    // The engine is given the board's host line, so the board has to exist first.
    engine = std::make_unique<EngineThread>(app, messages, &recorder, board->hostLine());
}

void EngineTest::TearDown()
{
    // The engine goes first because its thread may still be using the board's line.
    engine.reset();
    board.reset();
}

void EngineTest::startJob(const TargetParams& params, quint16 xtalKHz, bool bootRomPending)
{
    // The worker read the last record before the board saw its block.
    TakeOverFromThread(&app.m_Params);
    app.m_Params = params;
    app.m_bFirstStagePending = 0;
    app.resetPortOpen();
    // Answers of earlier jobs stay in the list. With one already there, the wait below ends at the
    // second.
    const qsizetype answersBefore = recorder.portAnswers().size();
    engine->startJob(xtalKHz, BoardPort);
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.portAnswers().size() > answersBefore; }));
    ASSERT_EQ(recorder.portAnswers().last(), (ReportRecorder::PortAnswer{true, BoardPort}));
    // Set only after the port has answered. A failed assertion above leaves this function early,
    // with the flag still 0.
    if (bootRomPending)
        app.m_bFirstStagePending = 1;
}

void EngineTest::onEngineThread(const std::function<void()>& fn)
{
    int done = 0; // what fn did is handed back through this (threadhandover.h)
    // Blocks the caller, so calling this from the engine's thread would deadlock. Reports posted
    // meanwhile stay queued until the test processes events.
    QMetaObject::invokeMethod(engine->worker(), HandedOverCall([&] {
                                  fn();
                                  HandOverToThread(&done);
                              }),
                              Qt::BlockingQueuedConnection);
    TakeOverFromThread(&done);
}

bool EngineTest::portIsOpen()
{
    bool open = false;
    onEngineThread([&] { open = engine->worker()->comm().isOpen(); });
    return open;
}

void EngineTest::setWriteStallLimitMs(int ms)
{
    onEngineThread([&] { engine->worker()->comm().setWriteStallLimitMs(ms); });
}

void EngineTest::expectHostError(const QString& textStart)
{
    ASSERT_TRUE(recorder.waitFor("beep")) << recorder.reports().join('\n').toStdString();
    // The box is posted after the beep, so it may still be on its way. The empty call lets the
    // engine finish its current work, and processing events then delivers the box.
    onEngineThread([] {});
    QCoreApplication::processEvents();
    const QStringList reports = recorder.reports();
    const QStringList statusLines = reports.filter(QRegularExpression(QStringLiteral("^status E ")));
    ASSERT_EQ(statusLines.size(), 1) << reports.join('\n').toStdString();
    // Skips the nine characters of "status E ".
    const QString text = statusLines.first().mid(9);
    EXPECT_TRUE(text.startsWith(textStart))
        << text.toStdString() << "\nexpected start: " << textStart.toStdString();
    // Compares everything from the error status to the end of the list, so an extra report after
    // the box fails too. Earlier reports are not checked.
    EXPECT_EQ(reports.mid(reports.indexOf(statusLines.first())),
              jobEnd('E', text) << QStringLiteral("box job-error|%1").arg(text));
    EXPECT_FALSE(reports.join('\n').contains(QLatin1String("Mission completed")));
    EXPECT_FALSE(portIsOpen());
}

void EngineTest::sendFrameAndWait(char kind, std::uint8_t argument, const QString& report)
{
    board->write(Frame(kind, argument));
    ASSERT_TRUE(recorder.waitFor(report)) << "waiting for \"" << report.toStdString() << "\"; got:\n"
                                          << recorder.reports().join('\n').toStdString();
}

QStringList EngineTest::jobEnd(char letter, const QString& text)
{
    // Success and failure share this sequence, with both percentages at 100 and two timer-off
    // lines. Only the finished line depends on the letter, and any letter but 'O' means failed.
    return {QStringLiteral("status %1 %2").arg(QChar(letter), text),
            QStringLiteral("sub 100"),
            QStringLiteral("timer-off"),
            QStringLiteral("main 100"),
            QStringLiteral("timer-off"),
            letter == 'O' ? QStringLiteral("finished completed") : QStringLiteral("finished failed"),
            QStringLiteral("beep")};
}

QString EngineTest::tempPath(const QString& name) const
{
    return files.filePath(name);
}

void EngineTest::prepareImage(const QByteArray& bytes)
{
    QFile file(imagePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    // Closing flushes the buffered bytes, so the file is complete before the state says it is
    // ready.
    file.close();
    app.setPackedImagePath(imagePath());
    app.setImageState(ImageState::Ready);
}

void EngineTest::prepareSparseImage(qint64 size)
{
    QFile file(imagePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(file.resize(size));
    file.close();
    app.setPackedImagePath(imagePath());
    app.setImageState(ImageState::Ready);
}

TargetParams JobParams(WorkMode mode, std::uint8_t chipCode)
{
    TargetParams params;
    params.workMode = static_cast<std::uint8_t>(mode);
    params.chipCode = chipCode;
    // Separate from the crystal argument of startJob(): both default to 27000, and changing one
    // leaves the other as it was.
    params.xtalKHz = 27000;
    params.sectionStart = 0x00010000;
    params.sectionSize = 0x00120000;
    return params;
}
