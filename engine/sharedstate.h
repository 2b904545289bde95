#pragma once

#include "base/filedigest.h"
#include "engine/protocol/imageheader.h"
#include "engine/protocol/targetparams.h"
#include "platform/replacementfile.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

// The output file of a dump. The front end opens it before the job; the
// worker appends received data and finishes it at the end of the section;
// whoever stops the job early discards it. The data go to a temporary file
// beside the operator's file, which takes the file's name only when the
// section is complete and on storage, so a board that never answers, one
// that stops half-way, a full disk or a cancel leave an earlier file whole
// (and create none where there was none). A lock keeps a discard by one
// thread from overlapping a write by the other. Writes go straight to the
// system, so a full disk is noticed at the arrival that meets it;
// errorString() is a sentence that names the operator's file.
class DumpFile
{
public:
    // Checks the operator's file and opens the temporary one: a name that
    // stands for something other than a regular file, or a link that leads
    // nowhere, is refused (ReplacementFile).
    bool open(const QString& path);
    bool isOpen() const;
    // Appends the bytes; false (with errorString()) when the file is not
    // open or the disk refused them.
    bool write(const char* data, qint64 size);
    // The dump ends without its section: what came is dropped and the
    // operator's file stays as it was.
    void discard();
    // The end of a complete dump: the data go to storage and take the
    // operator's file's name; false (with errorString()) when the system
    // reports a failure there, which some file systems report only at this
    // point. The operator's file is then as it was.
    bool finish();
    QString errorString() const;
    // The bytes of the last dump that finish() completed since open(); none
    // otherwise.
    std::optional<FileDigest> finishedDigest() const;

private:
    mutable std::mutex m_mutex;
    ReplacementFile m_file;
    QString m_lastPath;
    QString m_error;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    std::int64_t m_written = 0;
    std::optional<FileDigest> m_finished;
};

// Whether the compressed download image is ready for the worker. The front
// end may prepare the image while the board boots; the worker waits here
// before it reads the header or the image, so it never sends a half-written
// file.
enum class ImageState { NotPrepared, Preparing, Ready, Failed };

// The fields that the front end and the worker thread share for a job. The
// order of posted messages carries most of the synchronisation (a field is
// written before the message that hands it over is posted); fields that one
// thread writes while the other may read are atomic or behind a lock.
class SharedState
{
public:
    static constexpr int StatusSize = 1024;

    SharedState();

    // --- Status text ------------------------------------------------------
    // The worker writes a status text (UTF-8), then posts WM_DL_PROGRESS (0,
    // letter); the front end reads the text when it handles the message. The
    // text is the same on every system: UTF-8 in, the same characters out.
    void setStatusText(const char* utf8);
    QString statusText() const;

    // --- Why the port did not open -------------------------------------------
    // The worker answers a start with WM_DL_PORT_OPEN; when the port did not
    // open, it leaves the reason here first, a sentence that names the port,
    // for front ends that can show more than the box.
    void resetPortOpen();                                         // front end and worker, before a start
    void reportPortOpenFailed(const QString& reason = QString()); // worker
    QString portOpenError() const;

    // --- Job record ------------------------------------------------------
    // Written by the front end before WM_DL_START, read by the worker while
    // the job runs; the posted message orders the writes before the reads.
    TargetParams m_Params;

    // --- Download image --------------------------------------------------
    void setPackedImagePath(const QString& path);
    QString packedImagePath() const;

    void setImageHeader(const ImageHeader& header);
    ImageHeader imageHeader() const;

    void setImageState(ImageState state, const QString& error = QString());
    // Blocks while the image is being prepared; returns the final state and,
    // for Failed, the reason. A stop request ends the wait; the state is
    // then still Preparing.
    ImageState waitForImage(QString* error = nullptr) const;

    // --- Dump ------------------------------------------------------------
    DumpFile m_fileDump;
    std::atomic<int> m_bDumpCancelled{0};

    // --- Stop request ----------------------------------------------------
    // The front end asks the worker to stop before it posts WM_DL_STOP, so
    // that a worker in the middle of a long step (sending an image, a pause,
    // waiting for the image) gives it up at once instead of finishing it
    // before the stop message is even looked at. The worker clears the
    // request when it handles WM_DL_STOP. Readable and writable from any
    // thread.
    void requestStop();
    void clearStopRequest();
    bool stopRequested() const { return m_stopRequested.load(); }
    // The flag itself, for the serial port's writes.
    const std::atomic<bool>* stopFlag() const { return &m_stopRequested; }
    // Waits for the given time; false when a stop was requested before or
    // meanwhile (the wait then ends at once).
    bool pauseUnlessStopped(std::chrono::milliseconds duration) const;

    // --- Boot handshake and configuration ----------------------------------
    std::atomic<int> m_bFirstStagePending{0};
    std::atomic<int> m_nInitTimeMS{500};

    // Set by the worker while its thread runs, 0 otherwise.
    std::atomic<Qt::HANDLE> m_nWorkerThreadId{nullptr};

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    char m_szStatus[StatusSize] = {};
    QString m_portOpenError;
    QString m_strPackedImage;
    ImageHeader m_ImageHeader{};
    ImageState m_imageState = ImageState::NotPrepared;
    QString m_imageError;
    std::atomic<bool> m_stopRequested{false};
};
