#pragma once

#include "engine/images/targetimages.h"
#include "engine/messages.h"
#include "engine/protocol/frameassembler.h"
#include "engine/protocol/lengthmessage.h"
#include "engine/protocol/targetparams.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class PlainFile;
class SerialLine;
class SharedState;
struct StageStatus;
class WorkerBoxes;

// The download engine: the only user of the serial port. It lives in a
// thread of its own (see EngineThread) and is driven entirely by posted
// messages: WM_DL_START and WM_DL_STOP from the front end, WM_COM_RECEIVE and
// WM_COM_LOST from its serial line (base/serialline.h: the system's serial
// kit, cnComm, unless a test gives it a scripted line). Every step of the
// target protocol runs inside the handler of one message, including the
// sending of whole images.
//
// A stop must not wait behind such a step: the front end first sets the
// shared state's stop request (SharedState::requestStop), then posts
// WM_DL_STOP. Images go out one output queue (OutputQueueSize bytes) at a
// time, and the request is looked at between two of them, in every pause
// and in the wait for the image; the step then ends without a report, and
// WM_DL_STOP closes the port, discarding what has not been transmitted. A
// stopped job's arrivals are ignored.
//
// Reports go to reportTarget as posted messages:
//   WM_DL_PROGRESS (0, letter)   the shared status text changed (engine/protocol/stages.h)
//   WM_DL_PROGRESS (1, percent)  sub-progress, the current phase
//   WM_DL_PROGRESS (2, percent)  main-progress, the whole job
//   WM_DL_TIMER_ON (bytes)       a burst of that many bytes is being sent
//   WM_DL_TIMER_OFF              stop the time-based estimate
//   WM_DL_FINISHED (JobEnd)      the job has ended, completed or not; the port and
//                                a dump's output file are closed
//   WM_DL_PORT_OPEN (1 or 0)     the answer to WM_DL_START: the port is open, or
//                                it failed (the reason is in the shared state)
// Message boxes ("Can't open port!", "Send data error!", the target's errors
// and host-side errors, all captioned "Error") and the job-end beep go
// through WorkerBoxes, each box with its kind; the engine waits until a box
// is closed.
class CDisposalThread : public QObject
{
    Q_OBJECT

public:
    static constexpr int RecvBufSize = 10240;
    static constexpr int FrameBufSize = FrameAssembler::BufferSize;
    static constexpr int ChunkSize = 10240;
    // The port's output queue: the most that is handed to the port at once.
    static constexpr int OutputQueueSize = 4096;
    static constexpr std::uint32_t LengthMessageLimit = ::LengthMessageLimit;
    // The bytes a board may send without a reply frame among them (dropped
    // by the frame assembler) before the job ends as a flood: the protocol
    // never sends more than a few between two frames; at 115200 baud this
    // is six seconds of garbage.
    static constexpr std::uint64_t FloodLimit = 65536;

    // Without a line of its own the worker talks through the system's serial
    // kit. Either way the line is the worker's and lives in its thread.
    CDisposalThread(SharedState& app, WorkerBoxes& boxes, QObject* reportTarget,
                    std::unique_ptr<SerialLine> line = nullptr, QObject* parent = nullptr);
    ~CDisposalThread() override;

    // Run on the engine's thread: InitInstance before it handles its first
    // message, ExitInstance after its event loop has ended.
    void InitInstance();
    void ExitInstance();

    // The serial line, for diagnostics and tests; only from the engine's
    // thread, but for its byte counters.
    SerialLine& comm() { return m_Comm; }

protected:
    bool event(QEvent* event) override;

private:
    // Messages.
    void OnStartJob(quintptr xtalKHz, qintptr portNumber);
    void OnStopJob();
    void OnComReceive(quintptr portNumber);
    void OnComLost(quintptr portNumber);

    // Boot stage.
    bool answerBootRom(int arrivalSize);
    void sendFirstStageBlock();
    void onSendDramLength();
    void onDramLengthCheck(std::uint8_t check);
    void onRunBootload();
    void onCheckHardware();
    void onHardwareRejected();

    // Download.
    void onSendDataLength();
    void onDataLengthCheck(std::uint8_t check);
    std::int64_t openImage(PlainFile& file);
    bool sendImageFile();
    bool readImageChunk(PlainFile& file, int size);
    // 'H' (erasing) and 'I' (writing) in every mode.
    void onFlashPhase(const StageStatus& status, int downloadBase, int eraseBase);

    // Dump.
    void onFlashToDram();
    void onReceiveData();
    void receiveDump(int arrivalSize);
    bool writeDump(const std::uint8_t* data, qint64 size);

    // Reply frames.
    void parseFrames(const std::uint8_t* arrival, int size);
    void dispatchFrame(std::uint8_t kind, std::uint8_t argument);
    void onCommand(std::uint8_t command);
    // Whether the command has a place in the job's mode, and the job's name
    // for the text that says it has not.
    bool belongsToMode(std::uint8_t command) const;
    QString jobName() const;
    void onProgressFrame(std::uint8_t argument);
    void onTargetError(std::uint8_t error);

    // Status, progress and job end.
    void report(int message, quintptr wParam = 0, qintptr lParam = 0);
    void setStatus(const StageStatus& status);
    void setStatus(const char* text, char letter);
    void postSubProgress(int percent);
    void postMainProgress(int percent);
    void setMainBase(int percent);
    void endJob(const char* text, char letter, JobEnd end);
    // "Mission completed", once a dump's file has been finished.
    void onJobEndFrame();
    void completeJob();
    void failJob(const QString& text);
    void showError(const QString& text);

    // Serial helpers.
    bool send(const void* data, int size);
    // Sends size bytes in writes of at most one output queue; false when a
    // write failed (the job has ended) or a stop was requested.
    bool sendInQueueChunks(const std::uint8_t* data, std::int64_t size);
    // Waits ms milliseconds; false when a stop was requested.
    bool pause(unsigned long ms);
    // The length message of the DRAM program or the image, after a step's
    // pause, and whether the target's check value confirms it.
    void sendLengthMessage(std::uint32_t length);
    bool lengthConfirmed(std::uint8_t check);
    bool awaitImage(bool failedImageEndsJob);

    static constexpr char RunSettings[] = "115200,n,8,1";
    // Ten milliseconds between the steps of a transfer let the target's boot
    // code and the port's output queue keep pace.
    static constexpr unsigned long StepPauseMs = 10;
    static constexpr unsigned long DramPauseMs = 50;
    // After the last dump byte the acknowledgement must leave the line before
    // the close discards untransmitted output.
    static constexpr unsigned long DumpEndPauseMs = 100;

    SharedState& m_app;
    WorkerBoxes& m_boxes;
    QObject* m_reportTarget;

    std::unique_ptr<SerialLine> m_line;
    SerialLine& m_Comm; // *m_line
    std::uint32_t m_nPort = 1;
    std::uint8_t m_cSyncByte = 0x18;
    TargetParams m_jobParams{}; // the record of the job in hand, taken at its start
    TargetParams* m_pParams;
    std::uint8_t m_RecvBuf[RecvBufSize] = {};
    FrameAssembler m_Frames;
    bool m_bDumping = false;
    bool m_bImageSent = false; // the download's whole image went out
    std::uint32_t m_nDumpReceived = 0;
    ImageBytes m_FirstStage[255] = {};
    int m_nMainBase = 0;
    LengthMessage m_LastLength{};
};
