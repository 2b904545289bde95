#pragma once

#include "engine/protocol/targetparams.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A small scripted host for the simulated board: plain POSIX on the slave
// device, doing only what the tests ask, step by step. It is test support,
// not a second engine: it keeps what the board sends and leaves the
// judgement to the test.
class ScriptedHost
{
public:
    struct Frame
    {
        char kind = 0;
        std::uint8_t argument = 0;
        bool operator==(const Frame&) const = default;
    };

    explicit ScriptedHost(std::string device) : m_device(std::move(device)) {}
    ~ScriptedHost() { close(); }

    // Opens the device raw 8N1 at baud, discarding what is queued (as the
    // tool's port layer does); an open port is closed first.
    bool open(int baud);
    void close();

    bool write(const std::vector<std::uint8_t>& bytes);
    bool write(std::uint8_t byte) { return write(std::vector<std::uint8_t>{byte}); }

    // What arrives at once: waits up to timeoutMs for the first byte, then
    // takes what is there, up to maxBytes.
    std::vector<std::uint8_t> readArrival(std::size_t maxBytes, int timeoutMs = 5000);
    // Up to count bytes; fewer when nothing more comes for timeoutMs.
    std::vector<std::uint8_t> read(std::size_t count, int timeoutMs = 5000);
    std::optional<std::uint8_t> readByte(int timeoutMs = 5000);
    // The next four bytes as a frame; nothing when they do not form one.
    std::optional<Frame> readFrame(int timeoutMs = 5000);
    // Everything that arrives until the line is quiet for quietMs.
    std::vector<std::uint8_t> readUntilQuiet(int quietMs);
    // True when the device hangs up (the board vanished) within timeoutMs.
    bool deviceGone(int timeoutMs);

    // Every frame that readFrame returned, in order.
    const std::vector<Frame>& frames() const { return m_frames; }

private:
    std::string m_device;
    int m_fd = -1;
    std::vector<Frame> m_frames;
};

// What a host sends in the boot stage; every field can be spoilt by a test.
struct BootScript
{
    TargetParams params;
    int bootBaud = 115200;
    int runBaud = 115200;                                  // the speed after 'A'
    std::optional<std::uint8_t> syncByte;                  // default: the chip family's
    std::optional<std::vector<std::uint8_t>> announcement; // default: the family's
    std::function<void(std::vector<std::uint8_t>&)> editBlock;
    std::optional<std::uint8_t> checkByte; // default: the 'v' value received
    int reopenDelayMs = 0;                 // the host's pause between closing and reopening after 'A'
    std::array<std::uint8_t, 8> header{};
};

// The boot script of a job on a section, for a board of that chip and
// crystal: the record names them, the boot line runs at the crystal's speed.
BootScript JobScript(WorkMode mode, std::uint32_t start, std::uint32_t size, std::uint8_t chip = 0,
                     std::uint16_t xtalKHz = 27000);

// The first-stage block as the host builds it: image, zeros, record.
std::vector<std::uint8_t> FirstStageBlock(const TargetParams& params);

// How a test's gzip member is made: the form the tool writes, unless a
// test asks for another (a null name or comment leaves the field out; no
// time gives the time now, as a file that the tool cuts for the job has).
struct GzipForm
{
    int level = 6;
    const char* name = "_downloadres.tmp";
    const char* comment = nullptr;
    bool headerCrc = false;
    int windowBits = 15;
    std::optional<std::uint32_t> mtime;
};

std::vector<std::uint8_t> GzipMember(const std::vector<std::uint8_t>& data, const GzipForm& form = {});

// Plays the boot stage up to and including the image header; fails as soon
// as the board says something else than the protocol expects. stopAfter
// ends it early after a step.
enum class BootStep { Sync, Block, DramLength, Dram, Run, Header };
::testing::AssertionResult PlayBoot(ScriptedHost& host, const BootScript& script,
                                    BootStep stopAfter = BootStep::Header);

// The frames of a progress phase: eight progress frames ending at 128.
std::vector<ScriptedHost::Frame> ProgressFrames();
