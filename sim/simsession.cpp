#include "sim/simsession.h"

#include "engine/images/targetimages.h"
#include "sim/simflash.h"
#include "sim/simgzip.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

using Clock = SimLine::Clock;

constexpr std::uint8_t FrameStart = 0xFE;
constexpr std::uint8_t FrameEnd = 0xFF;
constexpr std::uint8_t SignOfLife = 0x55; // alternating bits, what boot ROMs send for autobaud
constexpr std::uint8_t HandshakeByte = 'X';
constexpr std::size_t FirstStageBlockSize = 2048;
constexpr std::size_t RecordOffset = 2016;
constexpr int DramProgramBaud = 115200;
constexpr std::uint32_t HardwareCheckChip = 0;
constexpr std::uint32_t HardwareCheckStart = 0x30000;
constexpr std::uint32_t DramProgramReserve = 1024 * 1024; // the DRAM program, its stack and buffers
constexpr int ProgressSteps = 8;

std::string hex8(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

std::string hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string hexBytes(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
        text += byte;
    }
    return text;
}

std::string chipNameOf(std::uint8_t code)
{
    for (int position = 0; position < static_cast<int>(ChipModelTable.size()); ++position) {
        if (ChipCodeFromIndex(position) == code)
            return std::string(ChipModelTable[position]);
    }
    return "chip code " + std::to_string(code);
}

std::uint8_t xorOf(const std::vector<std::uint8_t>& bytes)
{
    std::uint8_t value = 0;
    for (std::uint8_t byte : bytes)
        value ^= byte;
    return value;
}

std::uint32_t lengthOf(const std::vector<std::uint8_t>& threeBytes)
{
    return threeBytes[0] | threeBytes[1] << 8 | threeBytes[2] << 16;
}

// The first offset where the received bytes differ from the expected ones.
std::size_t firstDifference(const std::uint8_t* received, const std::uint8_t* expected, std::size_t size)
{
    return static_cast<std::size_t>(std::mismatch(received, received + size, expected).first - received);
}

std::uint32_t dramBytes(std::uint8_t memSize)
{
    // 64, 128, 256 or 512 Mbit; an unknown size counts as the smallest.
    return (8u * 1024 * 1024) << (memSize <= 3 ? memSize : 0);
}

std::array<std::uint8_t, 4> announcementWord(ChipFamily family)
{
    if (family == ChipFamily::Family32)
        return {0x00, 0x00, 0x02, 0x00};
    return {0x00, 0x02, 0x00, 0x00};
}

} // namespace

int SimBootBaud(std::uint16_t xtalKHz)
{
    switch (xtalKHz) {
    case 27000: return 115200;
    case 16000:
    case 13500: return 57600;
    case 8000: return 38400;
    case 4000: return 9600;
    default: return 0;
    }
}

SimSession::SimSession(SimLine& line, SimFlash& flash, const SimOptions& options, int jobNumber)
    : m_line(line), m_flash(flash), m_options(options), m_faults(options.faults, jobNumber),
      m_family(ChipFamilyOf(options.chipCode)), m_syncByte(options.chipCode < 32 ? 0x18 : 0x59),
      m_chipName(chipNameOf(options.chipCode))
{
    m_result.jobNumber = jobNumber;
    if (const SimFault* flip = m_faults.find(SimFaultKind::Flip))
        m_flipRandom.seed(flip->seed);
    if (const SimFault* drop = m_faults.find(SimFaultKind::Drop))
        m_dropRandom.seed(drop->seed);
}

SimJobResult SimSession::run()
{
    try {
        awaitSync();
        receiveFirstStage();
        loadDramProgram();
        startDramProgram();
        checkHardware();
        switch (m_result.mode()) {
        case WorkMode::Download: runDownload(); break;
        case WorkMode::Erase: runErase(); break;
        case WorkMode::Dump: runDump(); break;
        }
        finish();
        m_result.outcome = SimJobResult::Outcome::Completed;
        m_result.detail = "completed";
    } catch (const JobEnded& end) {
        m_result.outcome = end.outcome;
        m_result.detail = end.detail;
    }
    m_result.lastPhase = m_phase;
    m_line.setHostMustStayOpen(false);
    return m_result;
}

// ---------------------------------------------------------------- boot ROM

void SimSession::awaitSync()
{
    enter(SimPhase::Sync);
    m_line.setBaud(SimBootBaud(m_options.xtalKHz));

    if (m_faults.has(SimFaultKind::Silent)) {
        note("silent: the boot ROM sends nothing");
        for (bool reported = false;;) {
            fillInbox(Clock::time_point::max());
            if (!reported)
                deviation("the host sent " + std::to_string(m_inbox.size()) +
                          " bytes to a board that has not said anything");
            reported = true;
            m_inbox.clear();
        }
    }

    const bool neverX = m_faults.has(SimFaultKind::NoX);
    std::size_t signs = 0;
    std::size_t syncs = 0;
    bool reportedSurplus = false;
    Clock::time_point nextSign = Clock::now();
    for (;;) {
        if (!m_line.hostPortOpen()) {
            // Nobody listens: the boot ROM's chatter would only pile up.
            throwForStatus(m_line.waitForHostOpen(Clock::time_point::max()));
            nextSign = Clock::now();
        }
        if (Clock::now() >= nextSign) {
            // Signs that nobody read (no host has the port open) are thrown
            // away, so a host that opens the port later finds one fresh sign
            // instead of a pile of stale ones.
            m_line.discardUnreadOutput();
            sendRaw(SignOfLife);
            ++signs;
            nextSign = Clock::now() + std::chrono::milliseconds(m_options.signIntervalMs);
        }
        if (!fillInbox(nextSign))
            continue;
        checkLine();
        while (!m_inbox.empty()) {
            const std::uint8_t byte = m_inbox.front();
            m_inbox.pop_front();
            if (byte != m_syncByte) {
                deviation("the host answered the sign of life with " + hex8(byte) + "; the " + m_chipName +
                          " boot ROM waits for the sync byte " + hex8(m_syncByte));
                abort("wrong sync byte");
            }
            ++syncs;
            if (syncs > signs && !reportedSurplus) {
                deviation("the host sent more sync bytes (" + std::to_string(syncs) +
                          ") than the board sent signs of life (" + std::to_string(signs) + ")");
                reportedSurplus = true;
            }
            if (neverX)
                continue;
            faultPoint();
            note("sync byte received; sending 'X'");
            sendRaw(HandshakeByte);
            m_noisy = true;
            // From here on the host keeps its port open until the job ends,
            // but for closing and reopening it to switch speeds.
            m_line.setHostMustStayOpen(true, std::chrono::milliseconds(m_options.settleMs));
            // Answers to earlier signs of life may still be on their way.
            m_outstandingSyncs = signs > syncs ? signs - syncs : 0;
            return;
        }
    }
}

void SimSession::receiveFirstStage()
{
    enter(SimPhase::Block);
    const ImageBytes image = FirstStageImage(m_options.chipCode);
    const bool announced = m_family != ChipFamily::Family0;
    const std::array<std::uint8_t, 4> word = announcementWord(m_family);

    // The host answers the 'X' with one more sync byte before the block; when
    // the expected bytes themselves start with that value, the run is shared.
    std::vector<std::uint8_t> expectedStart(word.begin(), word.end());
    if (!announced)
        expectedStart.clear();
    expectedStart.insert(expectedStart.end(), image.data, image.data + image.size);
    std::size_t sharedSyncs = 0;
    while (sharedSyncs < expectedStart.size() && expectedStart[sharedSyncs] == m_syncByte)
        ++sharedSyncs;

    std::size_t run = 0;
    for (;;) {
        if (m_inbox.empty() &&
            !fillInbox(Clock::now() + std::chrono::milliseconds(m_options.hostTimeoutMs))) {
            deviation(run == 0 ? "the host sent nothing after 'X'"
                               : "the host sent " + std::to_string(run) +
                                     " sync bytes after 'X' and then nothing");
            abort("no first-stage block");
        }
        if (m_inbox.front() != m_syncByte)
            break;
        m_inbox.pop_front();
        ++run;
    }
    const std::size_t syncs = run >= sharedSyncs ? run - sharedSyncs : 0;
    m_inbox.insert(m_inbox.begin(), run - syncs, m_syncByte);
    if (syncs == 0)
        deviation("no sync byte answered the 'X' before the first-stage block");
    else if (syncs > 1 + m_outstandingSyncs)
        deviation("the host sent " + std::to_string(syncs) + " sync bytes after 'X'; at most " +
                  std::to_string(1 + m_outstandingSyncs) + " answer the board's signs of life and its 'X'");

    if (announced) {
        const std::vector<std::uint8_t> received = receive(4, "the announcement word");
        if (!std::equal(word.begin(), word.end(), received.begin())) {
            deviation("the announcement word is " + hexBytes(received.data(), 4) + ", the " + m_chipName +
                      " boot ROM waits for " + hexBytes(word.data(), 4));
            abort("wrong announcement word");
        }
    }

    const std::vector<std::uint8_t> block = receiveStream(FirstStageBlockSize, "the first-stage block");
    checkLine();

    bool fatal = false;
    const std::size_t imageDiff = firstDifference(block.data(), image.data, image.size);
    if (image.isNull()) {
        deviation("the board has no first-stage image for " + m_chipName);
        fatal = true;
    } else if (imageDiff < image.size) {
        std::string text = "the first-stage block does not start with the " + m_chipName +
                           " first-stage image (first difference at offset " + std::to_string(imageDiff) +
                           ")";
        const auto startsWith = [&](const std::array<std::uint8_t, 4>& w) {
            return std::equal(w.begin(), w.end(), block.begin());
        };
        if (!announced &&
            (startsWith(announcementWord(ChipFamily::Family32)) ||
             startsWith(announcementWord(ChipFamily::Family64))) &&
            firstDifference(block.data() + 4, image.data, image.size) == image.size)
            text += "; the host sent an announcement word, which this chip family does not take";
        deviation(text);
        fatal = true;
    }
    const auto nonZero = [&](std::size_t from, std::size_t to) {
        return std::find_if(block.begin() + from, block.begin() + to, [](std::uint8_t b) { return b != 0; }) -
               block.begin();
    };
    if (const std::size_t at = nonZero(std::min(image.size, RecordOffset), RecordOffset); at < RecordOffset)
        deviation("the first-stage block holds " + hex8(block[at]) + " at offset " + std::to_string(at) +
                  ", between the image and the record, where it must be zero");
    if (const std::size_t at = nonZero(RecordOffset + sizeof(TargetParams), FirstStageBlockSize);
        at < FirstStageBlockSize)
        deviation("the first-stage block holds " + hex8(block[at]) + " at offset " + std::to_string(at) +
                  ", behind the record, where it must be zero");

    m_result.params = DecodeTargetParams(block.data() + RecordOffset, m_family != ChipFamily::Family64);
    m_result.recordReceived = true;
    checkRecord(m_result.params, fatal);
    if (fatal)
        abort("the first-stage block cannot be used");
    const TargetParams& p = m_result.params;
    note("first-stage block received: " + std::string(WorkModeTexts[p.workMode]) + " of " +
         hex32(p.sectionStart) + "+" + hex32(p.sectionSize));
}

void SimSession::checkRecord(const TargetParams& params, bool& fatal)
{
    const auto field = [&](const char* name, unsigned value, unsigned limit) {
        if (value > limit)
            deviation(std::string("the record's ") + name + " is " + std::to_string(value) +
                      ", beyond the largest value " + std::to_string(limit));
    };
    if (params.workMode > 2) {
        deviation("the record's work mode is " + std::to_string(params.workMode) +
                  "; the board knows 0 to 2");
        fatal = true;
    }
    if (params.chipCode != m_options.chipCode)
        deviation("the record names " + chipNameOf(params.chipCode) + " (code " +
                  std::to_string(params.chipCode) + "), the board is a " + m_chipName + " (code " +
                  std::to_string(m_options.chipCode) + ")");
    if (params.xtalKHz != m_options.xtalKHz)
        deviation("the record gives a crystal of " + std::to_string(params.xtalKHz) + " kHz, the board has " +
                  std::to_string(m_options.xtalKHz) + " kHz");
    field("flash interface", params.flashIf, FlashIfTexts.size() - 1);
    field("memory type", params.memType, MemTypeTexts.size() - 1);
    field("memory size", params.memSize, MemSizeTexts.size() - 1);
    field("SDRAM mode", params.sdramMode, SdramModeTexts.size() - 1);
    const std::pair<int, unsigned> reserved[] = {{7, params.reserved7},
                                                 {16, params.reserved16},
                                                 {18, params.reserved18[0]},
                                                 {19, params.reserved18[1]}};
    for (const auto& [offset, value] : reserved) {
        if (value != 0)
            deviation("reserved byte " + std::to_string(offset) + " of the record is " + hex8(value) +
                      ", not zero");
    }
    if (!m_flash.contains(params.sectionStart, params.sectionSize)) {
        deviation("the section " + hex32(params.sectionStart) + "+" + hex32(params.sectionSize) +
                  " lies outside the board's flash of " + hex32(m_flash.size()) + " bytes");
        fatal = true;
    }
}

void SimSession::loadDramProgram()
{
    enter(SimPhase::DramLength);
    const std::uint32_t announced =
        exchangeLength('B', 'v', SimFaultKind::BadVCheck, "the DRAM program's length");
    m_checkValue = m_lastCheck;

    const ImageBytes dram = DramImage(DramImageForChip(m_options.chipCode));
    if (announced != dram.size) {
        deviation("the DRAM program's length is " + std::to_string(announced) + "; the " + m_chipName +
                  " takes a DRAM program of " + std::to_string(dram.size) + " bytes");
        abort("wrong DRAM program length");
    }

    enter(SimPhase::Dram);
    const std::vector<std::uint8_t> program = receiveStream(dram.size, "the DRAM program");
    checkLine();
    if (const std::size_t at = firstDifference(program.data(), dram.data, dram.size); at < dram.size) {
        deviation("the DRAM program differs from the " + m_chipName + " DRAM image at offset " +
                  std::to_string(at));
        abort("wrong DRAM program");
    }
}

void SimSession::startDramProgram()
{
    enter(SimPhase::Run);
    sendCommand('A');
    // The frame leaves at the boot speed; the DRAM program then talks at 115200.
    throwForStatus(m_line.drainOutput());
    m_line.setBaud(DramProgramBaud);
    faultPoint(1); // the host owes the check byte
    const std::vector<std::uint8_t> check = receive(1, "the check byte");
    checkLine();
    if (check[0] != m_checkValue) {
        deviation("the check byte is " + hex8(check[0]) + ", not " + hex8(m_checkValue) +
                  " (the XOR of the DRAM program's length)");
        abort("wrong check byte");
    }
}

void SimSession::checkHardware()
{
    enter(SimPhase::Header);
    sendCommand('V');
    const std::vector<std::uint8_t> header = receive(8, "the image header");
    checkLine();
    const TargetParams& p = m_result.params;
    const bool headerCounts = p.chipCode == HardwareCheckChip && p.sectionStart == HardwareCheckStart;
    if (!headerCounts && std::any_of(header.begin(), header.end(), [](std::uint8_t b) { return b != 0; }))
        deviation(
            "the image header is " + hexBytes(header.data(), header.size()) +
            "; only chip code 0 with a section at 0x30000 sends the image's first bytes, all others zeros");
    if (m_faults.has(SimFaultKind::Reject)) {
        sendCommand('P');
        endBy(SimJobResult::Outcome::Fault, "rejected the image header with 'P'", 0);
    }
    faultPoint();
}

// ---------------------------------------------------------------- jobs

void SimSession::runDownload()
{
    enter(SimPhase::DataLength);
    const std::uint32_t size =
        exchangeLength('D', 'w', SimFaultKind::BadWCheck, "the compressed image's length");

    enter(SimPhase::Transfer);
    const std::vector<std::uint8_t> member = receiveStream(size, "the compressed image");
    checkLine();

    const TargetParams& p = m_result.params;
    const std::uint32_t memory = dramBytes(p.memSize) - DramProgramReserve;
    if (size > memory) {
        note("the compressed image does not fit the board's memory");
        sendError('K');
        endBy(SimJobResult::Outcome::BoardError,
              "sent error 'K': the compressed image does not fit the memory", 0);
    }

    enter(SimPhase::Decompress);
    SimGzipResult unpacked = InflateGzipMember(member, memory - size, [this](int slice) {
        sendFrame('p', static_cast<std::uint8_t>((slice + 1) * 128 / ProgressSteps));
        if (slice == ProgressSteps / 2 - 1)
            faultPoint();
    });
    switch (unpacked.verdict) {
    case SimGzipResult::Verdict::Bad:
        deviation("the compressed image is not a gzip member the board can decompress: " + unpacked.failure);
        sendError('N');
        endBy(SimJobResult::Outcome::BoardError, "sent error 'N': " + unpacked.failure, 0);
    case SimGzipResult::Verdict::TooLarge:
        note("the image does not fit the memory left for decompressing it");
        sendError('K');
        endBy(SimJobResult::Outcome::BoardError, "sent error 'K': the image does not fit the memory", 0);
    case SimGzipResult::Verdict::Good: break;
    }
    for (const std::string& text : unpacked.formDeviations)
        deviation("the compressed image is not in the documented form: " + text);
    std::vector<std::uint8_t>& data = unpacked.data;
    if (data.size() > p.sectionSize) {
        deviation("the image decompresses to " + std::to_string(data.size()) +
                  " bytes, more than the section's " + std::to_string(p.sectionSize) +
                  "; the board writes only the section");
        data.resize(p.sectionSize);
    }

    eraseSection();

    enter(SimPhase::Write);
    sendCommand('I');
    progressPhase(
        static_cast<std::uint32_t>(data.size()),
        [&](std::uint32_t from, std::uint32_t length) {
            return forEachUnprotected(p.sectionStart + from, length, [&](std::uint32_t at, std::uint32_t n) {
                return m_flash.write(at, data.data() + (at - p.sectionStart), n);
            });
        },
        "write");
}

void SimSession::eraseSection()
{
    const TargetParams& p = m_result.params;
    enter(SimPhase::Erase);
    sendCommand('H');
    progressPhase(
        p.sectionSize,
        [&](std::uint32_t from, std::uint32_t length) {
            return forEachUnprotected(
                p.sectionStart + from, length,
                [this](std::uint32_t at, std::uint32_t n) { return m_flash.erase(at, n); });
        },
        "erase");
}

void SimSession::runErase()
{
    const TargetParams& p = m_result.params;
    eraseSection();

    // The second phase of an erase reads the section back to see it blank.
    enter(SimPhase::Write);
    sendCommand('I');
    progressPhase(
        p.sectionSize,
        [&](std::uint32_t from, std::uint32_t length) {
            return forEachUnprotected(p.sectionStart + from, length, [&](std::uint32_t at, std::uint32_t n) {
                std::vector<std::uint8_t> bytes;
                return m_flash.read(at, n, bytes) &&
                       std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
            });
        },
        "verify");
}

void SimSession::runDump()
{
    const TargetParams& p = m_result.params;
    enter(SimPhase::Copy);
    sendCommand('F');
    std::vector<std::uint8_t> section;
    section.reserve(p.sectionSize);
    progressPhase(
        p.sectionSize,
        [&](std::uint32_t from, std::uint32_t length) {
            std::vector<std::uint8_t> bytes;
            if (!m_flash.read(p.sectionStart + from, length, bytes))
                return false;
            section.insert(section.end(), bytes.begin(), bytes.end());
            return true;
        },
        "read");

    enter(SimPhase::Dump);
    sendCommand('G');
    receive(1, "the byte that starts the dump");
    checkLine();

    const std::size_t half = section.size() / 2;
    sendBytes(section.data(), half);
    faultPoint();
    if (!section.empty()) {
        sendBytes(section.data() + half, section.size() - half - 1);
        throwForStatus(m_line.drainOutput());
        if (const std::size_t early = discardWaitingInput(); early > 0)
            deviation("the host sent " + std::to_string(early) + " bytes before the dump's last byte");
        sendBytes(&section.back(), 1);
    }
    note("dump streamed");
    receive(1, "the byte after the dump's last byte");
    checkLine();
}

void SimSession::finish()
{
    m_line.setHostMustStayOpen(false);
    if (m_result.mode() != WorkMode::Dump)
        sendCommand('O');
    enter(SimPhase::End);
    throwForStatus(m_line.drainOutput());
    if (const std::size_t extra = drainUntilQuiet(); extra > 0)
        deviation("the host sent " + std::to_string(extra) + " bytes after the end of the job");
}

std::uint32_t SimSession::exchangeLength(char command, char checkKind, SimFaultKind wrongCheck,
                                         const std::string& what)
{
    sendCommand(command);
    const std::vector<std::uint8_t> length = receive(3, what);
    checkLine();
    faultPoint();
    m_lastCheck = xorOf(length);
    if (m_faults.has(wrongCheck)) {
        sendFrame(checkKind, m_lastCheck ^ 0xFF);
        endBy(SimJobResult::Outcome::Fault, "answered " + what + " with a wrong '" + checkKind + "' check",
              0);
    }
    sendFrame(checkKind, m_lastCheck);
    return lengthOf(length);
}

// ---------------------------------------------------------------- line

void SimSession::enter(SimPhase phase)
{
    m_phase = phase;
}

void SimSession::throwForStatus(SimLine::Status status)
{
    switch (status) {
    case SimLine::Status::Data: return;
    case SimLine::Status::Stopped: throw JobEnded{SimJobResult::Outcome::Stopped, "stopped"};
    case SimLine::Status::Gone:
        throw JobEnded{SimJobResult::Outcome::Vanished, "the pseudo-terminal has gone"};
    case SimLine::Status::HostClosed:
        note("the host closed its port");
        throw JobEnded{SimJobResult::Outcome::HostClosed,
                       "the host closed its port in " + std::string(SimPhaseName(m_phase))};
    case SimLine::Status::TimedOut:
        deviation("the host took none of the board's bytes for " + std::to_string(m_options.hostTimeoutMs) +
                  " ms");
        abort("the host does not read");
    }
}

void SimSession::sendRaw(std::uint8_t byte)
{
    throwForStatus(m_line.write(&byte, 1, std::chrono::milliseconds(m_options.hostTimeoutMs)));
}

void SimSession::sendBytes(const std::uint8_t* data, std::size_t size)
{
    const auto noise = [this](SimFaultKind kind) -> const SimFault* {
        const SimFault* fault = m_noisy ? m_faults.find(kind) : nullptr;
        return fault && (fault->everyPhase || fault->phase == m_phase) ? fault : nullptr;
    };
    const SimFault* flip = noise(SimFaultKind::Flip);
    const SimFault* drop = noise(SimFaultKind::Drop);
    if (!flip && !drop) {
        throwForStatus(m_line.write(data, size, std::chrono::milliseconds(m_options.hostTimeoutMs)));
        return;
    }
    std::vector<std::uint8_t> noisy;
    noisy.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t byte = data[i];
        if (drop && m_dropRandom() % drop->oneIn == 0)
            continue;
        if (flip && m_flipRandom() % flip->oneIn == 0)
            byte ^= static_cast<std::uint8_t>(1u << (m_flipRandom() % 8));
        noisy.push_back(byte);
    }
    throwForStatus(
        m_line.write(noisy.data(), noisy.size(), std::chrono::milliseconds(m_options.hostTimeoutMs)));
}

void SimSession::sendFrame(char kind, std::uint8_t argument, bool expectQuiet)
{
    // The host speaks only when the board has asked; anything still waiting
    // when the board speaks again was not asked for.
    if (expectQuiet) {
        if (const std::size_t unexpected = discardWaitingInput(); unexpected > 0)
            deviation("the host sent " + std::to_string(unexpected) +
                      " bytes that the board did not ask for");
    }
    std::string shown = hex8(argument);
    if (kind == 'p')
        shown = std::to_string(argument);
    else if (kind == 'c' || kind == 'e')
        shown = std::string("'") + static_cast<char>(argument) + "'";
    note(std::string("frame '") + kind + "' " + shown);
    const std::uint8_t frame[4] = {FrameStart, static_cast<std::uint8_t>(kind), argument, FrameEnd};
    sendBytes(frame, sizeof frame);
}

void SimSession::sendError(char letter, bool expectQuiet)
{
    sendFrame('e', static_cast<std::uint8_t>(letter), expectQuiet);
}

void SimSession::progressPhase(std::uint32_t total,
                               const std::function<bool(std::uint32_t, std::uint32_t)>& step,
                               const char* flashWork)
{
    for (int k = 0; k < ProgressSteps; ++k) {
        const std::uint32_t from = static_cast<std::uint32_t>(std::uint64_t(total) * k / ProgressSteps);
        const std::uint32_t to = static_cast<std::uint32_t>(std::uint64_t(total) * (k + 1) / ProgressSteps);
        if (!step(from, to - from)) {
            note(std::string("the flash failed to ") + flashWork);
            sendError('M');
            endBy(SimJobResult::Outcome::BoardError,
                  std::string("sent error 'M': the flash failed to ") + flashWork, 0);
        }
        sendFrame('p', static_cast<std::uint8_t>((k + 1) * 128 / ProgressSteps));
        if (k == ProgressSteps / 2 - 1)
            faultPoint();
    }
}

bool SimSession::fillInbox(Clock::time_point deadline)
{
    std::uint8_t buffer[4096];
    std::size_t got = 0;
    const SimLine::Status status = m_line.read(buffer, sizeof buffer, got, deadline);
    if (status == SimLine::Status::TimedOut)
        return false;
    throwForStatus(status);
    m_inbox.insert(m_inbox.end(), buffer, buffer + got);
    m_started = true;
    return true;
}

std::vector<std::uint8_t> SimSession::receive(std::size_t count, const std::string& what, std::size_t before,
                                              std::size_t total)
{
    while (m_inbox.size() < count) {
        if (!fillInbox(Clock::now() + std::chrono::milliseconds(m_options.hostTimeoutMs))) {
            deviation("the host sent " + std::to_string(before + m_inbox.size()) + " of the " +
                      std::to_string(total ? total : count) + " bytes of " + what + " and then nothing for " +
                      std::to_string(m_options.hostTimeoutMs) + " ms");
            abort("the host stopped sending");
        }
    }
    std::vector<std::uint8_t> bytes(m_inbox.begin(), m_inbox.begin() + static_cast<std::ptrdiff_t>(count));
    m_inbox.erase(m_inbox.begin(), m_inbox.begin() + static_cast<std::ptrdiff_t>(count));
    return bytes;
}

std::vector<std::uint8_t> SimSession::receiveStream(std::size_t count, const std::string& what)
{
    const std::size_t half = count / 2;
    std::vector<std::uint8_t> bytes = receive(half, what, 0, count);
    faultPoint(count - half);
    const std::vector<std::uint8_t> rest = receive(count - half, what, half, count);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

std::size_t SimSession::discardWaitingInput()
{
    std::size_t count = m_inbox.size();
    m_inbox.clear();
    while (fillInbox(Clock::now())) {
        count += m_inbox.size();
        m_inbox.clear();
    }
    return count;
}

std::size_t SimSession::drainUntilQuiet()
{
    std::size_t count = m_inbox.size();
    m_inbox.clear();
    while (fillInbox(Clock::now() + std::chrono::milliseconds(m_options.settleMs))) {
        count += m_inbox.size();
        m_inbox.clear();
    }
    return count;
}

void SimSession::checkLine()
{
    if (!m_lineChecked.insert(m_phase).second)
        return;
    const SimLine::HostSettings host = m_line.hostSettings();
    if (host.baud != m_line.baud())
        deviation("the host's line runs at " +
                  (host.baud ? std::to_string(host.baud) + " baud" : "a non-standard speed") +
                  ", the board's at " + std::to_string(m_line.baud()) + " baud");
    if (!host.eightN1)
        deviation("the host's line is not set to 8 data bits, no parity, 1 stop bit");
    if (!host.raw)
        deviation("the host's line is not raw (echo, line editing or character translation is on)");
    if (!host.noFlowControl)
        deviation("the host's line has flow control on");
}

// ---------------------------------------------------------------- reports

void SimSession::deviation(const std::string& text)
{
    std::string line = std::string(SimPhaseName(m_phase)) + ": " + text;
    if (m_options.onDeviation)
        m_options.onDeviation(m_result.jobNumber, line);
    m_result.deviations.push_back(std::move(line));
}

void SimSession::note(const std::string& text)
{
    if (m_options.onNote)
        m_options.onNote("job " + std::to_string(m_result.jobNumber) + " " +
                         std::string(SimPhaseName(m_phase)) + ": " + text);
}

void SimSession::abort(const std::string& why)
{
    // The board gives up and goes quiet; whatever the host still sends is
    // part of the same mistake and is not reported again.
    m_line.setHostMustStayOpen(false);
    throwForStatus(m_line.drainOutput());
    drainUntilQuiet();
    throw JobEnded{SimJobResult::Outcome::Aborted, why};
}

void SimSession::endBy(SimJobResult::Outcome outcome, const std::string& detail, std::size_t tolerated)
{
    note(detail);
    m_line.setHostMustStayOpen(false);
    throwForStatus(m_line.drainOutput());
    if (const std::size_t extra = drainUntilQuiet(); extra > tolerated)
        deviation("the host sent " + std::to_string(extra - tolerated) + " bytes after the board " + detail);
    throw JobEnded{outcome, detail};
}

void SimSession::faultPoint(std::size_t restOfStream)
{
    const std::string where = " in " + std::string(SimPhaseName(m_phase));
    if (const SimFault* error = m_faults.at(SimFaultKind::Error, m_phase)) {
        sendError(error->errorLetter, false);
        const char letter = error->errorLetter;
        if (letter == 'N' || letter == 'M' || letter == 'K')
            endBy(SimJobResult::Outcome::Fault, std::string("sent error '") + letter + "'" + where,
                  restOfStream);
    }
    if (const SimFault* stall = m_faults.at(SimFaultKind::Stall, m_phase)) {
        const int ms = stall->stallMs > 0 ? stall->stallMs : m_options.stallMs;
        note("stalling for " + std::to_string(ms) + " ms");
        throwForStatus(m_line.drainOutput());
        if (!m_line.sleepUntil(Clock::now() + std::chrono::milliseconds(ms)))
            throw JobEnded{SimJobResult::Outcome::Stopped, "stopped"};
        endBy(SimJobResult::Outcome::Fault, "stalled" + where, restOfStream);
    }
    if (m_faults.at(SimFaultKind::Vanish, m_phase)) {
        note("vanishing");
        throwForStatus(m_line.drainOutput());
        m_line.vanish(std::chrono::milliseconds(m_options.settleMs));
        throw JobEnded{SimJobResult::Outcome::Vanished, "vanished" + where};
    }
}

bool SimSession::forEachUnprotected(std::uint32_t start, std::uint32_t length,
                                    const std::function<bool(std::uint32_t, std::uint32_t)>& action) const
{
    const std::uint64_t end = std::uint64_t(start) + length;
    const std::uint64_t guardStart = m_result.params.protectedStart;
    const std::uint64_t guardEnd = guardStart + m_result.params.protectedLen;
    if (guardEnd <= start || guardStart >= end || guardStart == guardEnd)
        return length == 0 || action(start, length);
    if (guardStart > start && !action(start, static_cast<std::uint32_t>(guardStart - start)))
        return false;
    if (guardEnd < end &&
        !action(static_cast<std::uint32_t>(guardEnd), static_cast<std::uint32_t>(end - guardEnd)))
        return false;
    return true;
}
