#include "engine/protocol/frameassembler.h"

#include <cstring>

void FrameAssembler::reset()
{
    m_read = m_buffer;
    m_write = m_buffer;
}

void FrameAssembler::makeRoomFor(int size)
{
    if ((m_write - m_buffer) + size <= BufferSize)
        return;
    // Keep the newest bytes: drop the oldest waiting ones as far as needed
    // and move the rest to the front.
    std::ptrdiff_t waiting = m_write - m_read;
    if (waiting + size > BufferSize) {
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
        arrival += size - BufferSize;
        size = BufferSize;
        reset();
    }
    if (m_read == m_write)
        reset();
    makeRoomFor(size);
    std::memcpy(m_write, arrival, static_cast<std::size_t>(size));
    m_write += size;

    while (m_read < m_write) {
        auto* start = static_cast<std::uint8_t*>(
            std::memchr(m_read, FrameStart, static_cast<std::size_t>(m_write - m_read)));
        if (!start) {
            m_read = m_write;
            return;
        }
        m_read = start;
        if (m_write - start < 4)
            return; // completed by a later arrival
        m_read += 4;
        if (start[3] != FrameEnd)
            return; // the bytes behind wait for the next arrival
        if (!onFrame(ReplyFrame{start[1], start[2]})) {
            m_read = m_write;
            return;
        }
    }
}
