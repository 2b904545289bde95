// Fuzz target: the reply-frame assembler fed arbitrary bytes in arbitrary
// splits. Each input is a sequence of arrivals, each made of a length byte
// L, a repeat byte R and L bytes, which the arrival holds (R + 1)^2 times
// (up to twice the buffer, so that small inputs also make arrivals larger
// than the buffer and backlogs that overflow it); a handler that ends the job
// on frame 'O' drops what follows. Every dispatched frame must be one that
// the stream holds, no more frames than start bytes, and the waiting bytes
// stay within the buffer.
#include "engine/protocol/frameassembler.h"

#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

FrameAssembler assembler;

// Every (kind, argument) that occurs in the stream as a whole frame.
class FramesInStream
{
public:
    void add(const std::vector<std::uint8_t>& bytes)
    {
        for (std::uint8_t byte : bytes) {
            m_last[0] = m_last[1];
            m_last[1] = m_last[2];
            m_last[2] = m_last[3];
            m_last[3] = byte;
            ++m_count;
            if (m_count >= 4 && m_last[0] == FrameAssembler::FrameStart &&
                m_last[3] == FrameAssembler::FrameEnd)
                m_seen.set(std::size_t(m_last[1]) << 8 | m_last[2]);
            m_starts += byte == FrameAssembler::FrameStart;
        }
    }
    bool holds(const ReplyFrame& frame) const
    {
        return m_seen.test(std::size_t(frame.kind) << 8 | frame.argument);
    }
    std::size_t starts() const { return m_starts; }

private:
    std::bitset<65536> m_seen;
    std::uint8_t m_last[4] = {};
    std::size_t m_count = 0;
    std::size_t m_starts = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    assembler.reset();
    FramesInStream stream;
    std::size_t frames = 0;
    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(data[i], size - i - 2);
        const std::size_t repeats = (std::size_t(data[i + 1]) + 1) * (std::size_t(data[i + 1]) + 1);
        const std::uint8_t* piece = data + i + 2;
        i += 2 + length;
        std::vector<std::uint8_t> arrival;
        for (std::size_t r = 0; r < repeats && arrival.size() < 2 * FrameAssembler::BufferSize; ++r)
            arrival.insert(arrival.end(), piece, piece + length);
        stream.add(arrival);
        assembler.add(arrival.data(), int(arrival.size()), [&](const ReplyFrame& frame) {
            ++frames;
            if (!stream.holds(frame))
                std::abort();
            return frame.kind != 'O';
        });
        if (assembler.pending() < 0 || assembler.pending() > FrameAssembler::BufferSize)
            std::abort();
    }
    if (frames > stream.starts())
        std::abort();
    return 0;
}
