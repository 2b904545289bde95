#pragma once

#include "base/boxservice.h"
#include "engine/enginethread.h"
#include "engine/messages.h"
#include "engine/protocol/targetparams.h"
#include "engine/sharedstate.h"
#include "image/downloadimage.h"
#include "job/jobresult.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class ReadBack;
class WorkerBoxQueue;

// One job at a time on the download engine, for any front end: the window
// and quorvell-cli both drive jobs through this object (by way of a station
// port, station/stationport.h) and only show and ask. It owns the fields
// shared with the worker and the worker's thread, offers the steps of a job
// start, turns the worker's posted reports into typed signals, and ends
// every job with a JobResult: ended() is the one word that a job is over
// and how.
//
// Everything here runs on the thread that created the session (the front
// end's), except the worker's box requests, which arrive on the worker's
// thread and are handed over as posted events. That thread never waits for
// the worker or the line: a job start and a stop post their requests and
// return, and the worker's answers come as signals.
class JobSession : public QObject
{
    Q_OBJECT

public:
    // How the worker's boxes reach the front end. A window shows each box
    // modally and the worker waits until it is closed; a headless front end
    // gets the text and the worker goes on at once.
    enum class BoxDelivery { WorkerWaitsForClose, WorkerGoesOn };

    explicit JobSession(BoxDelivery delivery, QObject* parent = nullptr);
    // Releases a worker that waits for a box, waits for an image that is
    // being prepared, and ends the worker's thread (closing its port).
    ~JobSession() override;

    // Starts the worker's thread at the highest priority. The window does
    // this as the last step of its start-up; a start does it when needed.
    void startEngine();
    bool isEngineRunning() const;
    // The line the worker is to talk through (base/serialline.h), given
    // before the engine starts; without one it is the system's serial kit.
    // Tests give the worker a scripted line.
    void setLineFactory(EngineThread::LineFactory makeLine) { m_makeLine = std::move(makeLine); }

    // --- Steps of a job start ------------------------------------------------

    // Hands the record over and asks the worker to open COM portNumber at
    // the boot line speed of params.xtalKHz, and returns at once. The worker
    // answers with portOpened once it has handled the start, which after a
    // stop is as soon as it has given the stopped job up. Reports of an
    // earlier job that arrive before the answer are dropped. A start made
    // before the last one was answered replaces it: only its answer comes.
    void openPort(const TargetParams& params, int initTimeMs, unsigned portNumber);
    // Whether a start waits for the worker's answer.
    bool isOpeningPort() const { return m_portRequested; }

    // Opens the output file of a dump (DumpFile: the operator's file is
    // replaced only by a complete section). On failure *error names the
    // file; the port stays open until stop().
    bool openDumpFile(const QString& path, QString* error);

    // Prepares the compressed download image on the calling thread. On
    // failure *error names the file (or the image that is too large for the
    // target's length message) and the image is marked failed.
    bool prepareImage(const DownloadImageRequest& request, QString* error);

    // Takes an image that was prepared once for several sessions (every port
    // of a gang sends the same one): its packed image path and its header go
    // to the worker as prepareImage would leave them. The file is only read,
    // so sessions may share it. On failure (an image too large for the
    // target's length message) *error says why and the image is marked
    // failed.
    bool usePreparedImage(const PreparedImage& image, QString* error);

    // Prepares the image on a thread of its own, so that the front end keeps
    // painting; the worker waits for it before it needs the image.
    // imagePrepared reports the outcome. A preparation that fails ends the
    // job in hand at once, whatever the board is doing: the worker stops,
    // and the error comes as a status (stage 'E'), the beep, an error box
    // and ended().
    void prepareImageInBackground(const DownloadImageRequest& request);
    bool isPreparingImage() const;
    // Returns once no preparation runs any more.
    void waitForPreparation();
    // The last image this session took (prepared or shared), with what it
    // holds of the operator's file; imageReady tells when a new one is in
    // place.
    const PreparedImage& preparedImage() const { return m_preparedImage; }

    // The board's boot ROM may answer from now on: the worker takes over.
    void armFirstStage(WorkMode mode);

    // --- The end of a job ----------------------------------------------------

    // Stops the worker at once (no more of an image goes out, what has not
    // been transmitted is discarded) and closes the port; a dump's file,
    // the read-back's too, is left as it was before the job. Reports of the
    // stopped job that the worker still sends are dropped; its boxes are
    // still shown. A start still waiting for its answer is given up too.
    // Nothing is reported: where the stop ends a job, endJob says how.
    void stop();
    // The front end ends the job in hand by a decision of its own (a cancel,
    // a time-out, a port that did not open, a file it could not create): the
    // worker stops as stop() does, and ended(result) follows at once.
    void endJob(const JobResult& result);

    SharedState& shared() { return m_shared; }
    const SharedState& shared() const { return m_shared; }

    // The bytes of the job on the line, both ways, its read-back included.
    struct WireBytes
    {
        std::uint64_t sent = 0;
        std::uint64_t received = 0;
        std::uint64_t total() const { return sent + received; }
    };
    WireBytes wireBytes() const;

    // --- Verify by read-back -------------------------------------------------

    // With verify on, a download that the board completes is read back and
    // compared with the image sent (job/readback.h); "Mission completed"
    // comes only when they match. The read-back waits for the board's boot
    // ROM again, for at most bootWaitMs (0: until stopped).
    void setVerify(bool enabled, int bootWaitMs);
    bool isVerifying() const;

Q_SIGNALS:
    // The worker's answer to openPort: the port is open and the job armed,
    // or it failed and reason names the port and says why; the worker
    // then shows "Can't open port!" with that reason.
    void portOpened(bool opened, const QString& reason);
    // A new status text and its stage letter.
    void statusChanged(const QString& text, char stage);
    void subProgressChanged(int percent);
    void mainProgressChanged(int percent);
    // The worker sends a burst of that many bytes without feedback.
    void burstStarted(quint32 bytes);
    void burstStopped();
    // The job has ended, and how; the port and a dump's file are closed.
    // Also after "Send data error!", where the worker closes the port
    // without a job end (preceded by that text as status, stage 'E').
    void ended(const JobResult& result);
    // A box of the worker. With WorkerWaitsForClose the worker is released
    // when the connected slots have returned, so they show the box modally.
    void boxRequested(const QString& caption, const QString& text, BoxService::Icon icon);
    // Every job ends with a beep.
    void beepRequested();
    // A background preparation has ended; error is empty on success.
    void imagePrepared(const QString& error);
    // An image is in place for the worker (prepared here, in the
    // background or shared by another session): preparedImage().
    void imageReady();
    // The read-back of a download begins, and its outcome: matches, or why
    // not (the differing bytes, a read-back that failed, a board that did
    // not return). ended() follows.
    void verifyStarted();
    void verifyFinished(bool matches, const QString& detail);

protected:
    bool event(QEvent* event) override;

private:
    friend class ReadBack;

    void onEngineMessage(int message, quintptr wParam, qintptr lParam);
    void onPortAnswer(bool opened);
    void onImagePrepared(const PreparedImage& image);
    void onStatus(const QString& text, char stage);
    void onWorkerEnd(JobEnd end);
    void deliverBoxes();
    QString finishPreparation(const PreparedImage& image);
    void takePreparedImage(const PreparedImage& image);
    // The job is over: ended(result).
    void finishJob(const JobResult& result);

    SharedState m_shared;
    std::unique_ptr<WorkerBoxQueue> m_boxes;
    EngineThread::LineFactory m_makeLine;
    std::unique_ptr<EngineThread> m_engine;
    std::unique_ptr<ReadBack> m_readBack;
    std::thread m_preparation;
    std::atomic<bool> m_preparing{false};
    PreparedImage m_preparedImage;
    bool m_reportsSuspended = false;
    bool m_portRequested = false;
    int m_startsInFlight = 0; // starts posted and not answered yet
    // A job has been armed and the worker has not ended it yet.
    bool m_jobInHand = false;
    // The job in hand: its record (its mode), the line's speed and port.
    TargetParams m_jobParams;
    int m_jobInitTimeMs = 500;
    unsigned m_jobPort = 0;
    QString m_lastStatus;
    char m_lastStage = 0;
    int m_engineBeepsToSwallow = 0;
    // The download's bytes on the line, once its read-back has started.
    WireBytes m_downloadWireBytes;
};
