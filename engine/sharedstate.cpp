#include "engine/sharedstate.h"

#include "platform/fileerror.h"

#include <cstring>

bool DumpFile::open(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_lastPath = path;
    m_error.clear();
    m_hash.reset();
    m_written = 0;
    m_finished.reset();
    if (m_file.open(path))
        return true;
    m_error = m_file.errorText();
    return false;
}

bool DumpFile::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_file.isOpen();
}

bool DumpFile::write(const char* data, qint64 size)
{
    std::lock_guard lock(m_mutex);
    // A discard from the other thread may have come between two arrivals, so this is checked under
    // the same lock as the write.
    if (!m_file.isOpen()) {
        m_error = QStringLiteral("%1 is not open for writing.").arg(FileError::displayName(m_lastPath));
        return false;
    }
    if (!m_file.write(data, size)) {
        m_error = m_file.errorText();
        return false;
    }
    // Hashed and counted only after the file took the bytes, so a refused write does not enter the
    // digest.
    m_hash.addData(QByteArrayView(data, size));
    m_written += size;
    return true;
}

void DumpFile::discard()
{
    std::lock_guard lock(m_mutex);
    m_file.discard();
}

bool DumpFile::finish()
{
    std::lock_guard lock(m_mutex);
    if (!m_file.commit()) {
        m_error = m_file.errorText();
        return false;
    }
    // Set only after a successful commit, so finishedDigest() stays empty after a failed one.
    m_finished = FileDigest{m_written, QString::fromLatin1(m_hash.result().toHex())};
    return true;
}

QString DumpFile::errorString() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::optional<FileDigest> DumpFile::finishedDigest() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

SharedState::SharedState() = default;

void SharedState::setStatusText(const char* text)
{
    // A text too long for the buffer is cut before the character that
    // would not fit whole, so what is read back is always valid UTF-8.
    std::size_t length = std::strlen(text);
    if (length > StatusSize - 1) {
        length = StatusSize - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::lock_guard lock(m_mutex);
    std::memcpy(m_szStatus, text, length);
    m_szStatus[length] = '\0';
}

QString SharedState::statusText() const
{
    std::lock_guard lock(m_mutex);
    return QString::fromUtf8(m_szStatus);
}

void SharedState::resetPortOpen()
{
    std::lock_guard lock(m_mutex);
    m_portOpenError.clear();
}

void SharedState::reportPortOpenFailed(const QString& reason)
{
    std::lock_guard lock(m_mutex);
    m_portOpenError = reason;
}

QString SharedState::portOpenError() const
{
    std::lock_guard lock(m_mutex);
    return m_portOpenError;
}

void SharedState::setPackedImagePath(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_strPackedImage = path;
}

QString SharedState::packedImagePath() const
{
    std::lock_guard lock(m_mutex);
    return m_strPackedImage;
}

void SharedState::setImageHeader(const ImageHeader& header)
{
    std::lock_guard lock(m_mutex);
    m_ImageHeader = header;
}

ImageHeader SharedState::imageHeader() const
{
    std::lock_guard lock(m_mutex);
    return m_ImageHeader;
}

void SharedState::setImageState(ImageState state, const QString& error)
{
    {
        std::lock_guard lock(m_mutex);
        m_imageState = state;
        m_imageError = error;
    }
    m_changed.notify_all();
}

ImageState SharedState::waitForImage(QString* error) const
{
    std::unique_lock lock(m_mutex);
    // Only Preparing blocks; NotPrepared returns at once, just as Ready and Failed do.
    m_changed.wait(lock, [this] { return m_imageState != ImageState::Preparing || m_stopRequested; });
    if (error)
        *error = m_imageError;
    return m_imageState;
}

void SharedState::requestStop()
{
    {
        // Under the lock, so that a waiter that has just found no request
        // cannot miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_changed.notify_all();
}

void SharedState::clearStopRequest()
{
    m_stopRequested = false;
}

bool SharedState::pauseUnlessStopped(std::chrono::milliseconds duration) const
{
    std::unique_lock lock(m_mutex);
    // wait_for returns the predicate's final value, so a full pause yields true. A wake-up for a
    // port or image change finds no stop request, and the pause goes on for the time left.
    return !m_changed.wait_for(lock, duration, [this] { return m_stopRequested.load(); });
}
