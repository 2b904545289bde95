#include "engine/protocol/frameassembler.h"

#include <cstring>

void FrameAssembler::reset()
{
    m_read = m_buffer;
    m_write = m_buffer;
    m_droppedSinceFrame = 0;
}

void FrameAssembler::makeRoomFor(int size)
{
    if ((m_write - m_buffer) + size <= BufferSize)
        return;
    // Keep the newest bytes: drop the oldest waiting ones as far as needed
    // and move the rest to the front.
    std::ptrdiff_t waiting = m_write - m_read;
    if (waiting + size > BufferSize) {
        m_droppedSinceFrame += std::uint64_t(waiting + size - BufferSize);
        m_read += waiting + size - BufferSize;
        waiting = BufferSize - size;
    }
    std::memmove(m_buffer, m_read, static_cast<std::size_t>(waiting));
    m_read = m_buffer;
    m_write = m_buffer + waiting;
}

void FrameAssembler::add(const std::uint8_t* arrival, int size, const FrameHandler& onFrame)
{
    if (size <= 0)
        return;
    if (size > BufferSize) {
        m_droppedSinceFrame += std::uint64_t(size - BufferSize + pending());
        arrival += size - BufferSize;
        size = BufferSize;
        m_read = m_write = m_buffer;
    }
    if (m_read == m_write)
        m_read = m_write = m_buffer;
    makeRoomFor(size);
    std::memcpy(m_write, arrival, static_cast<std::size_t>(size));
    m_write += size;

    while (m_read < m_write) {
        auto* start = static_cast<std::uint8_t*>(
            std::memchr(m_read, FrameStart, static_cast<std::size_t>(m_write - m_read)));
        if (!start) {
            m_droppedSinceFrame += std::uint64_t(m_write - m_read);
            m_read = m_write;
            return;
        }
        m_droppedSinceFrame += std::uint64_t(start - m_read);
        m_read = start;
        if (m_write - start < 4)
            return; // completed by a later arrival
        m_read += 4;
        if (start[3] != FrameEnd) {
            m_droppedSinceFrame += 4;
            return; // the bytes behind wait for the next arrival
        }
        m_droppedSinceFrame = 0;
        if (!onFrame(ReplyFrame{start[1], start[2]})) {
            m_read = m_write;
            return;
        }
    }
}
