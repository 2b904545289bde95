#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class CDisposalThread;
class QObject;
class SerialLine;
class SharedState;
class WorkerBoxes;

// Owns the download engine's thread: what a front end (a window, the CLI)
// creates once and keeps for as long as it may run jobs.
//
// The constructor starts the thread at the highest priority and returns
// once the engine is ready (SharedState::m_nWorkerThreadId is set). Jobs are
// started and stopped with startJob/stopJob, which post WM_DL_START and
// WM_DL_STOP to worker(); reports arrive at reportTarget (see
// CDisposalThread). stopJob sets the stop request first, so the worker gives
// up a long step at once. The destructor does the same, tells the engine's
// event loop to quit and waits for the thread to end; the engine closes its
// port on the way out and clears m_nWorkerThreadId. A job still running is
// abandoned: messages not yet handled are dropped.
class EngineThread
{
public:
    // Makes the worker's serial line, on the engine's thread. Without one the
    // worker talks through the system's serial kit; tests give it a scripted
    // line.
    using LineFactory = std::function<std::unique_ptr<SerialLine>()>;

    EngineThread(SharedState& app, WorkerBoxes& boxes, QObject* reportTarget, LineFactory makeLine = {});
    ~EngineThread();

    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    // Before posting: fill SharedState::m_Params and call resetPortOpen().
    // The worker answers with WM_DL_PORT_OPEN to reportTarget.
    void startJob(quint16 xtalKHz, unsigned portNumber) const;
    void stopJob() const;

    // The engine object, living in the engine's thread: the receiver of the
    // messages above. Valid for the life of this owner.
    CDisposalThread* worker() const;

private:
    class Runner;
    std::unique_ptr<Runner> m_runner;
};
