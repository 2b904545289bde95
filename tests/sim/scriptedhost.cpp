/*
 * Plays the host's side of the board's serial protocol, step by step, for tests. ScriptedHost
 * keeps one non-blocking descriptor, waits with poll, and records each well-formed frame that
 * readFrame returns. JobScript, FirstStageBlock and GzipMember prepare what a host sends. PlayBoot
 * opens the port itself and runs the boot stage over it: sync, first-stage block, DRAM length and
 * image, reopening at the new speed, header. It leaves the port open on success, so the test goes
 * on with the same host from the board's next frame.
 */
#include "scriptedhost.h"

#include "engine/images/targetimages.h"
#include "options/optioncatalog.h"
#include "sim/simprotocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

// A rate outside the list falls back to B1200, so a new speed needs its own case here.
speed_t speedCode(int baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B1200;
    }
}

std::string describe(const std::optional<ScriptedHost::Frame>& frame)
{
    if (!frame)
        return "no frame";
    return std::string("frame '") + frame->kind + "' " + std::to_string(frame->argument);
}

::testing::AssertionResult expectFrame(ScriptedHost& host, char kind, std::uint8_t argument)
{
    // The frame is taken off the line, and recorded if well formed, even when it is not the
    // expected one. A failed expectation therefore cannot be retried on the same frame.
    const std::optional<ScriptedHost::Frame> frame = host.readFrame();
    if (frame && frame->kind == kind && frame->argument == argument)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected frame '" << kind << "' " << int(argument) << ", got " << describe(frame);
}

} // namespace

bool ScriptedHost::open(int baud)
{
    close();
    // O_NONBLOCK leaves all waiting to poll, where the time-outs are. O_NOCTTY keeps the board's
    // terminal from becoming the controlling terminal of the test process.
    m_fd = ::open(m_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    termios settings{};
    ::tcgetattr(m_fd, &settings);
    ::cfmakeraw(&settings);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    settings.c_cflag |= CLOCAL | CREAD;
    ::cfsetspeed(&settings, speedCode(baud));
    ::tcsetattr(m_fd, TCSANOW, &settings);
    ::tcflush(m_fd, TCIOFLUSH);
    return true;
}

void ScriptedHost::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // The value -1 marks a closed port, which makes a second close, or the one in the destructor,
    // do nothing.
    m_fd = -1;
}

bool ScriptedHost::write(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    // One write may take only part of the bytes, so done moves on by what was accepted. When the
    // line is full, the loop waits up to 10 seconds for room before it gives up. An empty vector
    // succeeds without touching the port.
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd out{m_fd, POLLOUT, 0};
        if (::poll(&out, 1, 10000) <= 0)
            return false;
    }
    return true;
}

std::vector<std::uint8_t> ScriptedHost::read(std::size_t count, int timeoutMs)
{
    std::vector<std::uint8_t> bytes;
    // The time-out applies to each wait, not to the whole call, so bytes that keep trickling in
    // can hold it longer than timeoutMs.
    while (bytes.size() < count && m_fd >= 0) {
        pollfd in{m_fd, POLLIN, 0};
        if (::poll(&in, 1, timeoutMs) <= 0 || !(in.revents & POLLIN))
            break;
        std::uint8_t buffer[4096];
        // No more than the missing bytes are asked for, so what follows stays queued for the next
        // call.
        const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (n > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

std::vector<std::uint8_t> ScriptedHost::readArrival(std::size_t maxBytes, int timeoutMs)
{
    std::vector<std::uint8_t> bytes(maxBytes);
    pollfd in{m_fd, POLLIN, 0};
    if (m_fd < 0 || ::poll(&in, 1, timeoutMs) <= 0 || !(in.revents & POLLIN))
        return {};
    const ssize_t n = ::read(m_fd, bytes.data(), maxBytes);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

std::optional<std::uint8_t> ScriptedHost::readByte(int timeoutMs)
{
    const std::vector<std::uint8_t> bytes = read(1, timeoutMs);
    if (bytes.empty())
        return std::nullopt;
    return bytes[0];
}

std::optional<ScriptedHost::Frame> ScriptedHost::readFrame(int timeoutMs)
{
    // A frame is 0xFE, kind, argument, 0xFF: FE 63 42 FF gives {'c', 'B'}. Bytes that do not form
    // one are consumed all the same and are not recorded.
    const std::vector<std::uint8_t> bytes = read(4, timeoutMs);
    if (bytes.size() != 4 || bytes[0] != 0xFE || bytes[3] != 0xFF)
        return std::nullopt;
    m_frames.push_back({static_cast<char>(bytes[1]), bytes[2]});
    return m_frames.back();
}

std::vector<std::uint8_t> ScriptedHost::readUntilQuiet(int quietMs)
{
    std::vector<std::uint8_t> all;
    for (;;) {
        // Only an empty read ends the loop, so after the last byte the call lasts two quiet
        // periods: one ends the read that got data, the next returns nothing.
        const std::vector<std::uint8_t> some = read(65536, quietMs);
        if (some.empty())
            return all;
        all.insert(all.end(), some.begin(), some.end());
    }
}

bool ScriptedHost::deviceGone(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd in{m_fd, POLLIN, 0};
        // Waiting in slices of 50 ms lets the loop look at the deadline again. Pending data is
        // eaten one byte per round, since it can hide the EIO that a read gives once the other end
        // is gone.
        if (::poll(&in, 1, 50) > 0) {
            if (in.revents & (POLLHUP | POLLERR))
                return true;
            std::uint8_t byte;
            if (::read(m_fd, &byte, 1) < 0 && errno == EIO)
                return true;
        }
    }
    return false;
}

BootScript JobScript(WorkMode mode, std::uint32_t start, std::uint32_t size, std::uint8_t chip,
                     std::uint16_t xtalKHz)
{
    BootScript script;
    script.params.workMode = static_cast<std::uint8_t>(mode);
    script.params.chipCode = chip;
    script.params.xtalKHz = xtalKHz;
    script.params.sectionStart = start;
    script.params.sectionSize = size;
    // Only the boot speed follows the crystal; runBaud keeps its default of 115200.
    script.bootBaud = SimBootBaud(xtalKHz);
    return script;
}

std::vector<std::uint8_t> FirstStageBlock(const TargetParams& params)
{
    std::vector<std::uint8_t> block(2048, 0);
    const ImageBytes image = FirstStageImage(params.chipCode);
    std::copy(image.data, image.data + image.size, block.begin());
    const TargetParamsBytes record = EncodeTargetParams(params, params.chipCode < 64);
    // The record takes the block's last 32 bytes, from 2016 to 2047. It is copied after the image,
    // and what neither covers stays zero.
    std::copy(record.begin(), record.end(), block.begin() + 2016);
    return block;
}

std::vector<std::uint8_t> GzipMember(const std::vector<std::uint8_t>& data, const GzipForm& form)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper: 15 becomes 31.
    deflateInit2(&stream, form.level, Z_DEFLATED, form.windowBits + 16, 8, Z_DEFAULT_STRATEGY);
    // The header takes non-const pointers, and zlib reads them during deflate, so these copies
    // must live until then.
    std::string nameText = form.name ? form.name : "";
    std::string commentText = form.comment ? form.comment : "";
    gz_header header{};
    header.name = form.name ? reinterpret_cast<Bytef*>(nameText.data()) : Z_NULL;
    header.comment = form.comment ? reinterpret_cast<Bytef*>(commentText.data()) : Z_NULL;
    header.hcrc = form.headerCrc;
    header.os = 0x0B;
    header.time = form.mtime.value_or(static_cast<std::uint32_t>(std::time(nullptr)));
    deflateSetHeader(&stream, &header);
    // The buffer has to hold the whole member, because deflate is called just once with Z_FINISH.
    // The vector is cut to total_out afterwards.
    std::vector<std::uint8_t> member(deflateBound(&stream, data.size()) + 128);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = member.data();
    stream.avail_out = static_cast<uInt>(member.size());
    deflate(&stream, Z_FINISH);
    member.resize(stream.total_out);
    deflateEnd(&stream);
    return member;
}

std::vector<ScriptedHost::Frame> ProgressFrames()
{
    std::vector<ScriptedHost::Frame> frames;
    for (int k = 1; k <= 8; ++k)
        frames.push_back({'p', static_cast<std::uint8_t>(k * 16)});
    return frames;
}

::testing::AssertionResult PlayBoot(ScriptedHost& host, const BootScript& script, BootStep stopAfter)
{
    const std::uint8_t chip = script.params.chipCode;
    const ChipFamily family = ChipFamilyOf(chip);
    const std::uint8_t sync = script.syncByte.value_or(chip < 32 ? 0x18 : 0x59);
    if (!host.open(script.bootBaud))
        return ::testing::AssertionFailure() << "cannot open the board's device";

    // Every arrival is answered with the sync byte, until one holds 'X'.
    for (int arrivals = 0;; ++arrivals) {
        // The board gets 21 answers at most, so one that keeps sending signs of life without 'X'
        // cannot hold the loop forever.
        const std::vector<std::uint8_t> arrival = host.readArrival(8);
        if (arrival.empty() || arrivals > 20)
            return ::testing::AssertionFailure() << "the board never sent 'X'";
        // The answer goes out before the search for 'X', because the arrival that holds 'X' needs
        // one too.
        host.write(sync);
        if (std::find(arrival.begin(), arrival.end(), 'X') != arrival.end())
            break;
    }
    if (stopAfter == BootStep::Sync)
        return ::testing::AssertionSuccess();

    // Both words are the value 0x200, big-endian for Family32 and little-endian for Family64. For
    // any other family the vector stays empty and nothing is sent.
    std::vector<std::uint8_t> announcement;
    if (family == ChipFamily::Family32)
        announcement = {0x00, 0x00, 0x02, 0x00};
    else if (family == ChipFamily::Family64)
        announcement = {0x00, 0x02, 0x00, 0x00};
    host.write(script.announcement.value_or(announcement));
    std::vector<std::uint8_t> block = FirstStageBlock(script.params);
    if (script.editBlock)
        script.editBlock(block);
    host.write(block);
    if (stopAfter == BootStep::Block)
        return ::testing::AssertionSuccess();

    if (auto result = expectFrame(host, 'c', 'B'); !result)
        return result;
    const ImageBytes dram = DramImage(DramImageForChip(chip));
    const std::vector<std::uint8_t> length = {static_cast<std::uint8_t>(dram.size),
                                              static_cast<std::uint8_t>(dram.size >> 8),
                                              static_cast<std::uint8_t>(dram.size >> 16)};
    host.write(length);
    // The length goes out in three bytes, lowest first, and the board must return their XOR. For
    // 19200 bytes, 0x4B00, the host sends 00 4B 00 and expects 0x4B.
    const std::uint8_t check = length[0] ^ length[1] ^ length[2];
    if (auto result = expectFrame(host, 'v', check); !result)
        return result;
    if (stopAfter == BootStep::DramLength)
        return ::testing::AssertionSuccess();

    host.write(std::vector<std::uint8_t>(dram.data, dram.data + dram.size));
    if (auto result = expectFrame(host, 'c', 'A'); !result)
        return result;
    if (stopAfter == BootStep::Dram)
        return ::testing::AssertionSuccess();

    // As the tool does: reopen the port at the DRAM program's speed.
    host.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(script.reopenDelayMs));
    host.open(script.runBaud);
    // The check byte is the first thing sent at the new speed, and the board's 'V' confirms it.
    host.write(script.checkByte.value_or(check));
    if (auto result = expectFrame(host, 'c', 'V'); !result)
        return result;
    if (stopAfter == BootStep::Run)
        return ::testing::AssertionSuccess();

    host.write(std::vector<std::uint8_t>(script.header.begin(), script.header.end()));
    return ::testing::AssertionSuccess();
}
