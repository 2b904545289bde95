#include "engine/enginethread.h"

#include "base/serialline.h"
#include "base/threadhandover.h"
#include "engine/disposalthread.h"
#include "engine/messages.h"
#include "engine/sharedstate.h"

#include <QSemaphore>
#include <QThread>

#include <atomic>

// The engine object is created, run and destroyed inside the thread, so its
// serial line and the line's notifiers never cross threads.
class EngineThread::Runner : public QThread
{
public:
    Runner(SharedState& app, WorkerBoxes& boxes, QObject* reportTarget, LineFactory makeLine)
        : m_app(app), m_boxes(boxes), m_reportTarget(reportTarget), m_makeLine(std::move(makeLine))
    {
    }

    SharedState& app() const { return m_app; }

    CDisposalThread* worker() const { return m_worker.load(); }
    void waitUntilReady() { m_ready.acquire(); }

protected:
    void run() override
    {
        auto worker = std::make_unique<CDisposalThread>(m_app, m_boxes, m_reportTarget,
                                                        m_makeLine ? m_makeLine() : nullptr);
        worker->InitInstance();
        m_worker = worker.get();
        m_ready.release();
        exec();
        worker->ExitInstance();
        worker.reset();
        // Everything this thread did is over once wait() returns; Qt's own
        // signal of that is invisible to ThreadSanitizer.
        HandOverToThread(this);
    }

private:
    SharedState& m_app;
    WorkerBoxes& m_boxes;
    QObject* m_reportTarget;
    LineFactory m_makeLine;
    std::atomic<CDisposalThread*> m_worker{nullptr};
    QSemaphore m_ready;
};

EngineThread::EngineThread(SharedState& app, WorkerBoxes& boxes, QObject* reportTarget, LineFactory makeLine)
    : m_runner(std::make_unique<Runner>(app, boxes, reportTarget, std::move(makeLine)))
{
    m_runner->start(QThread::HighestPriority);
    m_runner->waitUntilReady();
}

EngineThread::~EngineThread()
{
    // A job in the middle of a long step gives it up, so the thread ends at
    // once; the engine closes its port on the way out.
    m_runner->app().requestStop();
    m_runner->quit();
    m_runner->wait();
    TakeOverFromThread(m_runner.get());
}

void EngineThread::startJob(quint16 xtalKHz, unsigned portNumber) const
{
    PostQueuedMessage(worker(), WM_DL_START, xtalKHz, static_cast<qintptr>(portNumber));
}

void EngineThread::stopJob() const
{
    m_runner->app().requestStop();
    PostQueuedMessage(worker(), WM_DL_STOP);
}

CDisposalThread* EngineThread::worker() const
{
    return m_runner->worker();
}
