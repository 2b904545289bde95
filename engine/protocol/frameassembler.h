#pragma once

#include <cstdint>
#include <functional>

// The reply frames of the DRAM program, assembled from the arrivals of the
// serial line. A frame is four bytes: 0xFE, a kind letter, an argument,
// 0xFF. Arrivals split frames anywhere, so the bytes that do not yet make a
// frame wait for the next arrival.
//
// The rules the target's tool has always followed, and which the target
// relies on:
//  - bytes before a 0xFE are dropped;
//  - a 0xFE with fewer than three bytes behind it waits for a later arrival;
//  - four bytes that start with 0xFE but do not end in 0xFF are dropped, and
//    the pass stops there: what follows waits for the next arrival;
//  - when the buffer cannot take an arrival behind the bytes that wait, the
//    oldest waiting bytes give way (the newest bytes are the ones the board
//    is talking about now).
// The bytes dropped by these rules since the last frame are counted, so
// that a board that sends on and on without a frame (a flood) can be told
// from one that talks; whatever it sends, the buffer's size is all it costs.
// Pure data handling without a port or a thread, so it can be tested and
// fuzzed on its own.
struct ReplyFrame
{
    std::uint8_t kind = 0;
    std::uint8_t argument = 0;
};

class FrameAssembler
{
public:
    static constexpr int BufferSize = 102400;
    static constexpr std::uint8_t FrameStart = 0xFE;
    static constexpr std::uint8_t FrameEnd = 0xFF;

    // Called for each complete frame in order; returning false drops every
    // byte behind the frame (the handler ended the job, so they belong to
    // nothing).
    using FrameHandler = std::function<bool(const ReplyFrame&)>;

    FrameAssembler() = default;
    FrameAssembler(const FrameAssembler&) = delete;
    FrameAssembler& operator=(const FrameAssembler&) = delete;

    // Adds an arrival of size bytes and dispatches the frames it completes.
    // An arrival longer than the buffer keeps only its newest BufferSize
    // bytes.
    void add(const std::uint8_t* arrival, int size, const FrameHandler& onFrame);

    // Forgets every waiting byte and the count of dropped ones: a new job
    // starts with an empty buffer.
    void reset();

    // The bytes dropped as no frame since the last frame was dispatched (or
    // since reset or forgetDrops). Bytes behind a frame whose handler ended
    // the job are not counted.
    std::uint64_t droppedSinceFrame() const { return m_droppedSinceFrame; }
    void forgetDrops() { m_droppedSinceFrame = 0; }

    // The bytes that wait for a later arrival.
    int pending() const { return static_cast<int>(m_write - m_read); }

private:
    void makeRoomFor(int size);

    std::uint8_t m_buffer[BufferSize] = {};
    std::uint8_t* m_read = m_buffer;
    std::uint8_t* m_write = m_buffer;
    std::uint64_t m_droppedSinceFrame = 0;
};
