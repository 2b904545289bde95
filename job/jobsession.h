#pragma once

#include "base/boxservice.h"
#include "engine/protocol/targetparams.h"
#include "engine/sharedstate.h"
#include "image/downloadimage.h"

#include <QBasicTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class EngineThread;

// Whether a status is the job's successful end: "Mission completed" with its
// stage letter. The text alone is not enough, since a report's text is the
// worker's latest when it is delivered.
bool IsJobCompleted(const QString& text, char stage);

// One job at a time on the download engine, for any front end: the window
// and quorvell-cli both drive jobs through this object and only show and
// ask. It owns the fields shared with the worker and the worker's thread,
// offers the steps of a job start (which the two front ends order
// differently), and turns the worker's posted reports into typed signals.
//
// Everything here runs on the thread that created the session (the front
// end's), except the worker's box requests, which arrive on the worker's
// thread and are handed over as posted events. That thread never waits for
// the worker or the line: a job start and a cancel post their requests and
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
    // this as the last step of its start-up.
    void startEngine();
    bool isEngineRunning() const;

    // --- Steps of a job start ------------------------------------------------

    // Hands the record over and asks the worker to open COM portNumber at
    // the boot line speed of params.xtalKHz, and returns at once. The worker
    // answers with portOpened once it has handled the start, which after a
    // cancel is as soon as it has given the stopped job up. Reports of an
    // earlier job that arrive before the answer are dropped. A start made
    // before the last one was answered replaces it: only its answer comes.
    void openPort(const TargetParams& params, int initTimeMs, unsigned portNumber);
    // Whether a start waits for the worker's answer.
    bool isOpeningPort() const { return m_portRequested; }

    // Opens the output file of a dump (DumpFile: the operator's file is
    // replaced only by a complete section). On failure *error names the
    // file; the port stays open until releasePort().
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
    // and the error comes as a status (stage 'E'), finished(), the beep and
    // an error box.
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

    // The operator cancels: the worker stops at once (no more of an image
    // goes out, what has not been transmitted is discarded) and closes the
    // port; a dump's file is left as it was before the job. Reports of the
    // cancelled job that the worker still sends are dropped; the worker's
    // boxes are still shown. A start still waiting for its answer is given
    // up too.
    void cancel(WorkMode mode);

    // Releases the port of a job that the front end gives up before it was
    // armed (a dump file that could not be created), or asks the worker to
    // give up a start it has not answered yet.
    void releasePort();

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
    // compared with the image sent; "Mission completed" comes only when they
    // match. The read-back waits for the board's boot ROM again, as a job
    // start does: a board that returns to it by itself is read at once,
    // otherwise the status asks the operator to reset it, for at most
    // bootWaitMs. Only the image's bytes are read back (the section's start
    // and the image's length), so a small image in a large section costs
    // seconds. The read-back's status texts start with "Verify: ".
    void setVerify(bool enabled, int bootWaitMs);
    bool isVerifying() const
    {
        return m_verify == VerifyStage::WaitingForBoard || m_verify == VerifyStage::Reading;
    }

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
    // The job has ended; the port and a dump's file are closed. Also after
    // "Send data error!", where the worker closes the port without a job end
    // (preceded by that text as status, stage 'E').
    void finished();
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
    // not return). finished() follows.
    void verifyStarted();
    void verifyFinished(bool matches, const QString& detail);

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    class Boxes;

    enum class VerifyStage {
        Off,             // no read-back for this job
        Planned,         // a download that a read-back follows when it completes
        WaitingForBoard, // the read-back waits for the boot ROM
        Reading,         // the read-back runs
    };

    void onEngineMessage(int message, quintptr wParam, qintptr lParam);
    void onPortAnswer(bool opened);
    void onImagePrepared(const PreparedImage& image);
    void continueReadBack(bool opened);
    void onStatus(const QString& text, char stage);
    void onFinished();
    void deliverBoxes();
    QString finishPreparation(const PreparedImage& image);
    void takePreparedImage(const PreparedImage& image);
    void startReadBack();
    void compareReadBack();
    // status: the last status of a failed read-back; empty: the general one.
    enum class ReadBackBox { Show, WorkerToldIt };
    void endVerify(bool matches, const QString& detail, const QString& status = QString(),
                   ReadBackBox box = ReadBackBox::Show);
    QString readBackPath() const;

    BoxDelivery m_delivery;
    SharedState m_shared;
    std::unique_ptr<Boxes> m_boxes;
    std::unique_ptr<EngineThread> m_engine;
    std::thread m_preparation;
    std::atomic<bool> m_preparing{false};
    PreparedImage m_preparedImage;
    bool m_reportsSuspended = false;
    bool m_portRequested = false;
    int m_startsInFlight = 0; // starts posted and not answered yet
    // A job has been armed and has not ended yet.
    bool m_jobInHand = false;

    // The job in hand, for its read-back.
    TargetParams m_jobParams;
    int m_jobInitTimeMs = 500;
    unsigned m_jobPort = 0;
    bool m_verifyEnabled = false;
    int m_verifyBootWaitMs = 60000;
    VerifyStage m_verify = VerifyStage::Off;
    bool m_lastJobCompleted = false;
    int m_engineBeepsToSwallow = 0;
    QString m_lastReadBackStatus;
    // The download's bytes on the line, once its read-back has started.
    WireBytes m_downloadWireBytes;
    QBasicTimer m_verifyBootTimer;
};
