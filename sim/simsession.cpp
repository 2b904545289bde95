/*
 * Plays the board's side of one job and judges the host on the way: sync, first-stage block, DRAM
 * program, speed switch, header check, then the download, erase or dump named by the received
 * record. The steps must run in the order of run(), because each leaves state for later ones, such
 * as the time of the 'X', the decoded record in m_result.params and the XOR that returns as the
 * check byte. What the board can live with is noted as a deviation and the job goes on. Anything
 * worse ends the job through the channel's abort or endBy, whose JobEnded exception run() turns
 * into the result.
 */
#include "sim/simsession.h"

#include "sim/simflash.h"
#include "sim/simgzip.h"
#include "sim/simline.h"
#include "sim/simtext.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

using Clock = SimChannel::Clock;
namespace P = SimProtocol;

// Taken off the board's memory before runDownload decides whether an image fits.
constexpr std::uint32_t DramProgramReserve = 1024 * 1024; // the DRAM program, its stack and buffers
// Each phase with progress is cut into this many slices, so its frames carry 16, 32 and so on up
// to 128.
constexpr int ProgressSteps = 8;
// A section cut out of a whole image is a new file; its time, which the
// gzip header carries, may lie this long before the host opened its port
// (a front end may prepare the image first).
constexpr std::time_t PreparationSlackSeconds = 30;

// The check value of a length: the bytes C0 5D 00 give 0x9D. An empty vector gives 0.
std::uint8_t xorOf(const std::vector<std::uint8_t>& bytes)
{
    std::uint8_t value = 0;
    for (std::uint8_t byte : bytes)
        value ^= byte;
    return value;
}

std::uint32_t lengthOf(const std::vector<std::uint8_t>& threeBytes)
{
    // The length travels low byte first whatever the chip's family: C0 5D 00 is 0x5DC0, or 24000.
    // Three bytes limit it to 16777215, and the vector must hold at least three.
    return threeBytes[0] | threeBytes[1] << 8 | threeBytes[2] << 16;
}

// The first offset where the received bytes differ from the expected ones.
std::size_t firstDifference(const std::uint8_t* received, const std::uint8_t* expected, std::size_t size)
{
    // Equal ranges give size itself, so callers detect a difference by testing the result against
    // size. The expected data must be at least size bytes long.
    return static_cast<std::size_t>(std::mismatch(received, received + size, expected).first - received);
}

std::uint32_t dramBytes(std::uint8_t memSize)
{
    // 64, 128, 256 or 512 Mbit; an unknown size counts as the smallest.
    return (8u * 1024 * 1024) << (memSize <= 3 ? memSize : 0);
}

// "1 (SPI Flash)", or "4 (no such value)".
std::string optionText(unsigned value, std::span<const std::string_view> names)
{
    return std::to_string(value) + " (" +
           (value < names.size() ? std::string(names[value]) : "no such value") + ")";
}

// Lets the constructor set the job number in its initialiser list, before m_channel is handed
// m_result.
SimJobResult resultOfJob(int jobNumber)
{
    SimJobResult result;
    result.jobNumber = jobNumber;
    return result;
}

} // namespace

// Members are initialised in the order the class declares them, not in the order written here. So
// m_result must be declared before m_channel, and m_family before m_syncByte, which is computed
// from it.
SimSession::SimSession(SimLine& line, SimFlash& flash, const SimOptions& options, int jobNumber)
    : m_options(options), m_flash(flash), m_result(resultOfJob(jobNumber)),
      m_channel(line, options, m_result), m_chip(SimChipByCode(options.chipCode)),
      m_family(SimFamilyOf(options.chipCode)), m_syncByte(SimSyncByte(m_family)),
      m_chipName(SimChipName(options.chipCode))
{
}

SimJobResult SimSession::run()
{
    try {
        awaitSync();
        receiveFirstStage();
        loadDramProgram();
        startDramProgram();
        checkHardware();
        // The mode comes from the record the host sent. A work mode above 2 has already ended the
        // job in receiveFirstStage.
        switch (m_result.mode()) {
        case SimMode::Download: runDownload(); break;
        case SimMode::Erase: runErase(); break;
        case SimMode::Dump: runDump(); break;
        }
        finish();
        m_result.outcome = SimJobResult::Outcome::Completed;
        m_result.detail = "completed";
    } catch (const SimChannel::JobEnded& end) {
        // The steps do not return error codes: an exception from any depth lands here, and its
        // outcome and text become the job's result.
        m_result.outcome = end.outcome;
        m_result.detail = end.detail;
    }
    // Reached by completed and ended jobs alike, so lastPhase tells where a job stopped. The
    // host's duty to keep its port open is lifted again here because a job that ended early never
    // reached finish().
    m_result.lastPhase = m_channel.phase();
    m_channel.line().setHostMustStayOpen(false);
    return m_result;
}

// ---------------------------------------------------------------- boot ROM

void SimSession::awaitSync()
{
    m_channel.enter(SimPhase::Sync);
    SimLine& line = m_channel.line();
    line.setBaud(SimBootBaud(m_options.xtalKHz));
    // Wall-clock time, unlike the steady Clock used elsewhere, because checkGzipTime compares it
    // with a file time. It is taken anew below when the host opens its port later.
    m_hostOpenedAt = std::time(nullptr);

    if (m_channel.faults().has(SimFaultKind::Silent)) {
        m_channel.note("silent: the boot ROM sends nothing");
        // The loop has no exit of its own; it ends when a channel call throws. The deviation is
        // reported once, while the input is thrown away each round so that it does not pile up.
        for (bool reported = false;;) {
            m_channel.fillInbox(Clock::time_point::max());
            if (!reported)
                m_channel.deviation("the host sent " + std::to_string(m_channel.waiting()) +
                                    " bytes to a board that has not said anything");
            reported = true;
            m_channel.skip(m_channel.waiting());
        }
    }

    // With this fault the loop keeps sending signs and counting answers but never reaches the 'X',
    // so surplus sync bytes are still noticed.
    const bool neverX = m_channel.faults().has(SimFaultKind::NoX);
    std::size_t signs = 0;
    std::size_t syncs = 0;
    bool reportedSurplus = false;
    // Due at once, so the first sign goes out without waiting an interval.
    Clock::time_point nextSign = Clock::now();
    for (;;) {
        if (!line.hostPortOpen()) {
            // Nobody listens: the boot ROM's chatter would only pile up.
            m_channel.throwForStatus(line.waitForHostOpen(Clock::time_point::max()));
            // The wait may have lasted long; the new host gets a sign immediately.
            nextSign = Clock::now();
            m_hostOpenedAt = std::time(nullptr);
        }
        if (Clock::now() >= nextSign) {
            // Signs that nobody read (no host has the port open) are thrown
            // away, so a host that opens the port later finds one fresh sign
            // instead of a pile of stale ones.
            line.discardUnreadOutput();
            m_channel.sendRaw(P::SignOfLife);
            ++signs;
            // Counted from now and not from the previous due time, so a delayed loop does not
            // catch up with a burst of signs.
            nextSign = Clock::now() + std::chrono::milliseconds(m_options.signIntervalMs);
        }
        // Waits for input no longer than until the next sign is due, then goes round again to
        // check the port and send it.
        if (!m_channel.fillInbox(nextSign))
            continue;
        m_channel.checkLine();
        while (m_channel.waiting() > 0) {
            const std::uint8_t byte = m_channel.peek(0);
            m_channel.skip(1);
            // A wrong byte ends the job, since a boot ROM that does not see its sync byte cannot
            // go on to the block.
            if (byte != m_syncByte) {
                m_channel.deviation("the host answered the sign of life with " + SimHex8(byte) + "; the " +
                                    m_chipName + " boot ROM waits for the sync byte " + SimHex8(m_syncByte));
                m_channel.abort("wrong sync byte");
            }
            ++syncs;
            // One answer per sign is allowed: a fourth sync byte after three signs is a surplus.
            // The flag keeps this to one report per job.
            if (syncs > signs && !reportedSurplus) {
                m_channel.deviation("the host sent more sync bytes (" + std::to_string(syncs) +
                                    ") than the board sent signs of life (" + std::to_string(signs) + ")");
                reportedSurplus = true;
            }
            if (neverX)
                continue;
            m_channel.faultPoint();
            m_channel.note("sync byte received; sending 'X'");
            m_channel.sendRaw(P::HandshakeByte);
            // receiveFirstStage measures the host's pause before the block from this moment.
            m_xSentAt = m_channel.lastSentAt();
            m_channel.startNoise();
            // From here on the host keeps its port open until the job ends,
            // but for closing and reopening it to switch speeds.
            line.setHostMustStayOpen(true, std::chrono::milliseconds(m_options.settleMs));
            // Answers to earlier signs of life may still be on their way.
            m_outstandingSyncs = signs > syncs ? signs - syncs : 0;
            // Just the one accepted byte has been taken from the inbox. Further sync bytes stay
            // there for receiveFirstStage, which allows one for the 'X' plus the outstanding ones:
            // after three signs and one answer, up to three.
            return;
        }
    }
}

// Strips the sync bytes in front of the block, then checks the announcement word, the image, the
// zero padding and the record. A wrong word ends the job at once, while faults in the block are
// collected first so that one run reports them together.
void SimSession::receiveFirstStage()
{
    m_channel.enter(SimPhase::Block);
    const SimImage image = SimImageFile(m_chip->firstStageFile);
    const std::optional<std::array<std::uint8_t, 4>> word = SimAnnouncementWord(m_family);

    // The host answers the 'X' with one more sync byte before the block; when
    // the expected bytes themselves start with that value, the run is shared.
    std::vector<std::uint8_t> expectedStart;
    // The word, where the family has one, comes before the image on the line, so it has to be
    // first in the comparison too.
    if (word)
        expectedStart.assign(word->begin(), word->end());
    expectedStart.insert(expectedStart.end(), image.data, image.data + image.size);
    std::size_t sharedSyncs = 0;
    // Counts how many leading expected bytes look like sync bytes. If there were two and the
    // host's run were three long, one byte would be a true sync and two would belong to the data.
    while (sharedSyncs < expectedStart.size() && expectedStart[sharedSyncs] == m_syncByte)
        ++sharedSyncs;

    // Counts sync bytes by peeking, without removing them, as it is not yet known which of them
    // belong to the data.
    std::size_t run = 0;
    for (;;) {
        // Waits only when the run has used up what has arrived. The time limit starts anew with
        // each wait, so it bounds the silence between bytes and not the whole run.
        if (run == m_channel.waiting() &&
            !m_channel.fillInbox(Clock::now() + std::chrono::milliseconds(m_options.hostTimeoutMs))) {
            m_channel.deviation(run == 0 ? "the host sent nothing after 'X'"
                                         : "the host sent " + std::to_string(run) +
                                               " sync bytes after 'X' and then nothing");
            m_channel.abort("no first-stage block");
        }
        if (m_channel.peek(run) != m_syncByte)
            break;
        ++run;
    }
    // A run shorter than the shared part counts as no sync byte, which also keeps the unsigned
    // subtraction from wrapping.
    const std::size_t syncs = run >= sharedSyncs ? run - sharedSyncs : 0;
    // Removes the true sync bytes only; the shared ones stay in the inbox and are read as the
    // start of the word or block.
    m_channel.skip(syncs);
    if (syncs == 0)
        m_channel.deviation("no sync byte answered the 'X' before the first-stage block");
    else if (syncs > 1 + m_outstandingSyncs)
        m_channel.deviation("the host sent " + std::to_string(syncs) + " sync bytes after 'X'; at most " +
                            std::to_string(1 + m_outstandingSyncs) +
                            " answer the board's signs of life and its 'X'");

    if (word) {
        const std::vector<std::uint8_t> received = m_channel.receive(4, "the announcement word");
        if (!std::equal(word->begin(), word->end(), received.begin())) {
            m_channel.deviation("the announcement word is " + SimHexBytes(received.data(), 4) + ", the " +
                                m_chipName + " boot ROM waits for " + SimHexBytes(word->data(), 4));
            m_channel.abort("wrong announcement word");
        }
        // The boot ROM needs a moment after the word before the block.
        m_channel.expectPause(P::StepPause, m_xSentAt, "the first-stage block");
    }

    const std::vector<std::uint8_t> block =
        m_channel.receiveStream(P::FirstStageBlockSize, "the first-stage block");
    m_channel.checkLine();

    // Set by the image comparison or by checkRecord, and acted on after the record is decoded, so
    // the record's deviations are reported even when the image is wrong.
    bool fatal = false;
    const std::size_t imageDiff = firstDifference(block.data(), image.data, image.size);
    if (imageDiff < image.size) {
        std::string text = "the first-stage block does not start with the " + m_chipName +
                           " first-stage image " + std::string(m_chip->firstStageFile) +
                           " (first difference at offset " + std::to_string(imageDiff) + ")";
        // Must be asked only for the two families that have a word, because the optional is
        // dereferenced without a test.
        const auto startsWithWordOf = [&](SimFamily family) {
            const auto other = SimAnnouncementWord(family);
            return std::equal(other->begin(), other->end(), block.begin());
        };
        // Recognises one particular mistake: if the block opens with another family's word and the
        // image matches from offset 4, the image is right and just shifted, so the text names the
        // cause.
        if (!word && (startsWithWordOf(SimFamily::Family32) || startsWithWordOf(SimFamily::Family64)) &&
            firstDifference(block.data() + 4, image.data, image.size) == image.size)
            text += "; the host sent an announcement word, which this chip family does not take";
        m_channel.deviation(text);
        fatal = true;
    }
    // Gives the offset of the first non-zero byte in the range, or the range's end when it is all
    // zeros, which is why the callers compare with that end.
    const auto nonZero = [&](std::size_t from, std::size_t to) {
        return std::find_if(block.begin() + from, block.begin() + to, [](std::uint8_t b) { return b != 0; }) -
               block.begin();
    };
    // The minimum keeps the range from running backwards should an image reach past the record's
    // offset.
    if (const std::size_t at = nonZero(std::min(image.size, P::RecordOffset), P::RecordOffset);
        at < P::RecordOffset)
        m_channel.deviation("the first-stage block holds " + SimHex8(block[at]) + " at offset " +
                            std::to_string(at) + ", between the image and the record, where it must be zero");
    // The record ends at 2016 + 28 = 2044, so this covers the last four bytes of the block.
    if (const std::size_t at = nonZero(P::RecordOffset + P::RecordSize, P::FirstStageBlockSize);
        at < P::FirstStageBlockSize)
        m_channel.deviation("the first-stage block holds " + SimHex8(block[at]) + " at offset " +
                            std::to_string(at) + ", behind the record, where it must be zero");

    // Stored before it is judged, so the job's result shows what the host sent even if the job is
    // aborted next.
    m_result.params = SimDecodeRecord(block.data() + P::RecordOffset, m_family);
    m_result.recordReceived = true;
    checkRecord(m_result.params, fatal);
    if (fatal)
        m_channel.abort("the first-stage block cannot be used");
    const SimRecord& p = m_result.params;
    m_channel.note("first-stage block received: " + std::string(SimModeName(p.workMode)) + " of " +
                   SimHex32(p.sectionStart) + "+" + SimHex32(p.sectionSize));
}

// Compares the record with the board's own options. An unknown work mode or a section outside the
// flash sets fatal; the other mismatches are noted and the job continues. The flag is never
// cleared, so a wrong image found earlier still counts.
void SimSession::checkRecord(const SimRecord& record, bool& fatal)
{
    if (record.workMode > 2) {
        m_channel.deviation("the record's work mode is " + std::to_string(record.workMode) +
                            "; the board knows 0 to 2");
        fatal = true;
    }
    if (record.chipCode != m_options.chipCode)
        m_channel.deviation("the record names " + SimChipName(record.chipCode) + " (code " +
                            std::to_string(record.chipCode) + "), the board is a " + m_chipName + " (code " +
                            std::to_string(m_options.chipCode) + ")");
    if (record.xtalKHz != m_options.xtalKHz)
        m_channel.deviation("the record gives a crystal of " + std::to_string(record.xtalKHz) +
                            " kHz, the board has " + std::to_string(m_options.xtalKHz) + " kHz");

    // The first stage sets up the memory and the flash as the record says;
    // on another board than the one described it would fail.
    const struct
    {
        const char* name;
        unsigned value;
        unsigned board;
        std::span<const std::string_view> names;
    } options[] = {
        {"flash interface", record.flashIf, m_options.flashIf, SimFlashInterfaceNames()},
        {"memory type", record.memType, m_options.memType, SimMemoryTypeNames()},
        {"memory size", record.memSize, m_options.memSize, SimMemorySizeNames()},
        {"SDRAM mode", record.sdramMode, m_options.sdramMode, SimSdramModeNames()},
    };
    for (const auto& option : options) {
        if (option.value != option.board)
            m_channel.deviation(std::string("the record's ") + option.name + " is " +
                                optionText(option.value, option.names) + ", the board's is " +
                                optionText(option.board, option.names));
    }

    // The offsets count from the start of the record, not of the block: byte 16 is byte 2032 of
    // the block.
    const std::pair<int, unsigned> reserved[] = {{7, record.reserved7},
                                                 {16, record.reserved16},
                                                 {18, record.reserved18[0]},
                                                 {19, record.reserved18[1]}};
    for (const auto& [offset, value] : reserved) {
        if (value != 0)
            m_channel.deviation("reserved byte " + std::to_string(offset) + " of the record is " +
                                SimHex8(value) + ", not zero");
    }
    // Fatal because the later phases address the flash with this start and size.
    if (!m_flash.contains(record.sectionStart, record.sectionSize)) {
        m_channel.deviation("the section " + SimHex32(record.sectionStart) + "+" +
                            SimHex32(record.sectionSize) + " lies outside the board's flash of " +
                            SimHex32(m_flash.size()) + " bytes");
        fatal = true;
    }
}

void SimSession::loadDramProgram()
{
    m_channel.enter(SimPhase::DramLength);
    const SimImage dram = SimImageFile(m_chip->dramFile);
    const std::uint32_t announced =
        exchangeLength('B', 'v', SimFaultKind::BadVCheck, "the DRAM program's length");
    // Kept apart from m_lastCheck, which the next exchangeLength overwrites. startDramProgram
    // expects the host to send this value back as the check byte.
    m_checkValue = m_lastCheck;
    // The host already has its 'v' answer, which confirms just the transmission. The length itself
    // is judged here, and a wrong one must end the job, since the step below waits for exactly
    // dram.size bytes.
    if (announced != dram.size) {
        m_channel.deviation("the DRAM program's length is " + std::to_string(announced) + "; the " +
                            m_chipName + " takes the DRAM program " + std::string(m_chip->dramFile) + " of " +
                            std::to_string(dram.size) + " bytes");
        m_channel.abort("wrong DRAM program length");
    }

    m_channel.enter(SimPhase::Dram);
    m_channel.expectPause(P::DramPause, m_checkSentAt, "the DRAM program");
    const std::vector<std::uint8_t> program = m_channel.receiveStream(dram.size, "the DRAM program");
    m_channel.checkLine();
    if (const std::size_t at = firstDifference(program.data(), dram.data, dram.size); at < dram.size) {
        m_channel.deviation("the DRAM program differs from the " + m_chipName + " DRAM image " +
                            std::string(m_chip->dramFile) + " at offset " + std::to_string(at));
        m_channel.abort("wrong DRAM program");
    }
}

void SimSession::startDramProgram()
{
    m_channel.enter(SimPhase::Run);
    // The host closes its port and opens it again at the DRAM program's
    // speed. However long that takes it (a loaded machine may keep it from
    // running for a while), it has not cancelled: it owes the check byte,
    // and a host that never comes back is found when the wait for that ends.
    SimLine& line = m_channel.line();
    line.setHostMustStayOpen(true, std::chrono::milliseconds(m_options.hostTimeoutMs));
    m_channel.sendCommand('A');
    // Noted before the output drains, so the host's pause is measured from the sending of the 'A'
    // frame.
    const Clock::time_point asked = m_channel.lastSentAt();
    // The frame leaves at the boot speed; the DRAM program then talks at 115200.
    m_channel.throwForStatus(m_channel.line().drainOutput());
    // Must follow the drain: a paced line charges each byte at the current speed, and the 'A'
    // frame still belongs to the old one.
    m_channel.line().setBaud(P::DramProgramBaud);
    m_channel.faultPoint(1); // the host owes the check byte
    m_channel.expectPause(std::chrono::milliseconds(m_options.initTimeMs), asked, "the check byte");
    const std::vector<std::uint8_t> check = m_channel.receive(1, "the check byte");
    // The check byte proves that the host is back at the new speed, so the long grace shrinks to
    // the ordinary one, and a closed port is again noticed soon.
    line.setHostMustStayOpen(true, std::chrono::milliseconds(m_options.settleMs));
    m_channel.checkLine();
    // Matches only if the host computed the same XOR over the length it sent before the DRAM
    // program.
    if (check[0] != m_checkValue) {
        m_channel.deviation("the check byte is " + SimHex8(check[0]) + ", not " + SimHex8(m_checkValue) +
                            " (the XOR of the DRAM program's length)");
        m_channel.abort("wrong check byte");
    }
}

void SimSession::checkHardware()
{
    m_channel.enter(SimPhase::Header);
    m_channel.sendCommand('V');
    m_channel.expectPause(P::StepPause, m_channel.lastSentAt(), "the image header");
    const std::vector<std::uint8_t> header = m_channel.receive(P::HeaderSize, "the image header");
    m_channel.checkLine();
    checkImageHeader(header);
    // The fault strikes after the header has been judged, so a wrong header is still reported in a
    // job that is rejected on purpose.
    if (m_channel.faults().has(SimFaultKind::Reject)) {
        m_channel.sendCommand('P');
        m_channel.endBy(SimJobResult::Outcome::Fault, "rejected the image header with 'P'", 0);
    }
    m_channel.faultPoint();
}

void SimSession::checkImageHeader(const std::vector<std::uint8_t>& header)
{
    const SimRecord& p = m_result.params;
    // Both conditions must hold. In other jobs the eight bytes carry no information and have to be
    // zeros.
    const bool headerCounts = m_options.chipCode == P::HeaderChip && p.sectionStart == P::HeaderSectionStart;
    const bool zeros = std::all_of(header.begin(), header.end(), [](std::uint8_t b) { return b == 0; });
    const std::string shown = SimHexBytes(header.data(), header.size());
    if (!headerCounts) {
        if (!zeros)
            m_channel.deviation(
                "the image header is " + shown +
                "; only chip code 0 with a section at 0x30000 sends the image's first bytes, all "
                "others zeros");
        return;
    }
    // Without the operator's file there is nothing to compare the header with.
    if (m_options.imageFile.empty())
        return;
    std::ifstream file(m_options.imageFile, std::ios::binary);
    std::vector<std::uint8_t> head(P::HeaderSize);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // Cuts the buffer to what was really read: a 5-byte file leaves five bytes to compare, and an
    // unreadable one leaves none and is caught below.
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
    if (head.empty()) {
        m_channel.note("the operator's file " + m_options.imageFile +
                       " cannot be read; its header goes unchecked");
        return;
    }
    // A file shorter than the header replaces only the bytes it has.
    const bool fromFile = std::equal(head.begin(), head.end(), header.begin());
    // A download must send the file's own first bytes. The other two modes may send zeros as well,
    // because they have no image of their own.
    if (m_result.mode() == SimMode::Download && !fromFile)
        m_channel.deviation("the image header is " + shown + "; the operator's file starts with " +
                            SimHexBytes(head.data(), head.size()));
    else if (m_result.mode() != SimMode::Download && !fromFile && !zeros)
        m_channel.deviation("the image header is " + shown +
                            "; a job without an image sends zeros or the header "
                            "of the last download, " +
                            SimHexBytes(head.data(), head.size()));
}

// ---------------------------------------------------------------- jobs

void SimSession::runDownload()
{
    m_channel.enter(SimPhase::DataLength);
    const std::uint32_t size =
        exchangeLength('D', 'w', SimFaultKind::BadWCheck, "the compressed image's length");

    m_channel.enter(SimPhase::Transfer);
    m_channel.expectPause(P::StepPause, m_checkSentAt, "the compressed image");
    const std::vector<std::uint8_t> member = m_channel.receiveStream(size, "the compressed image");
    m_channel.checkLine();

    const SimRecord& p = m_result.params;
    // A memory size of 0 means 8 MiB, which leaves 7 MiB after the reserve.
    const std::uint32_t memory = dramBytes(m_options.memSize) - DramProgramReserve;
    // Judged after the whole image has arrived, so the host finishes its transfer before it sees
    // the error. As the job ends here, memory - size below cannot wrap.
    if (size > memory) {
        m_channel.note("the compressed image does not fit the board's memory");
        m_channel.sendError('K');
        m_channel.endBy(SimJobResult::Outcome::BoardError,
                        "sent error 'K': the compressed image does not fit the memory", 0);
    }

    m_channel.enter(SimPhase::Decompress);
    // The compressed image stays in memory while it is unpacked, so the output gets what is left:
    // with 7 MiB free and a 2 MiB member, 5 MiB. The callback sends a progress frame for each
    // slice.
    SimGzipResult unpacked = InflateGzipMember(member, memory - size, [this](int slice) {
        m_channel.sendFrame('p', static_cast<std::uint8_t>((slice + 1) * 128 / ProgressSteps));
        // Slices count from 0, so the halfway point is slice 3, right after the frame with the
        // value 64.
        if (slice == ProgressSteps / 2 - 1)
            m_channel.faultPoint();
    });
    // Neither failing case has a break: endBy throws, so control does not run on into the next
    // label.
    switch (unpacked.verdict) {
    case SimGzipResult::Verdict::Bad:
        m_channel.deviation("the compressed image is not a gzip member the board can decompress: " +
                            unpacked.failure);
        m_channel.sendError('N');
        m_channel.endBy(SimJobResult::Outcome::BoardError, "sent error 'N': " + unpacked.failure, 0);
    case SimGzipResult::Verdict::TooLarge:
        m_channel.note("the image does not fit the memory left for decompressing it");
        m_channel.sendError('K');
        m_channel.endBy(SimJobResult::Outcome::BoardError,
                        "sent error 'K': the image does not fit the memory", 0);
    case SimGzipResult::Verdict::Good: break;
    }
    m_result.bestCompression = unpacked.bestCompression;
    for (const std::string& text : unpacked.formDeviations)
        m_channel.deviation("the compressed image is not in the documented form: " + text);
    // Has to come before the data is trimmed or spoiled below, because the time check compares the
    // full decompressed image with the operator's file.
    checkGzipTime(unpacked.mtime, unpacked.data);
    std::vector<std::uint8_t>& data = unpacked.data;
    if (data.size() > p.sectionSize) {
        m_channel.deviation("the image decompresses to " + std::to_string(data.size()) +
                            " bytes, more than the section's " + std::to_string(p.sectionSize) +
                            "; the board writes only the section");
        // Keeps the write phase from running past the end of the section.
        data.resize(p.sectionSize);
    }

    // Flips the eight bits of one byte, for example 0x3C to 0xC3, after the checks have passed, so
    // the damage shows in the flash alone. An offset beyond the image has no effect.
    if (const SimFault* spoil = m_channel.faults().find(SimFaultKind::Spoil);
        spoil && spoil->offset < data.size())
        data[spoil->offset] ^= 0xFF;

    // Clears the whole section, even where the image is shorter and the write phase will leave the
    // rest blank.
    eraseSection();

    m_channel.enter(SimPhase::Write);
    m_channel.sendCommand('I');
    // The slices are cut from the image's length, not the section's. The inner callback receives
    // flash addresses, so it subtracts the section's start to index the data: address 0x30100 in a
    // section at 0x30000 is byte 0x100.
    progressPhase(
        static_cast<std::uint32_t>(data.size()),
        [&](std::uint32_t from, std::uint32_t length) {
            return forEachUnprotected(p.sectionStart + from, length, [&](std::uint32_t at, std::uint32_t n) {
                return m_flash.write(at, data.data() + (at - p.sectionStart), n);
            });
        },
        "write");
}

void SimSession::checkGzipTime(std::uint32_t mtime, const std::vector<std::uint8_t>& data)
{
    const std::time_t now = std::time(nullptr);
    const std::string prefix = "the compressed image's header carries the time " + std::to_string(mtime);
    if (mtime == 0) {
        m_channel.deviation(prefix + "; it must carry the modification time of the section's file");
        return;
    }
    // Two seconds of tolerance for a file written at about the moment of this check.
    if (std::time_t(mtime) > now + 2) {
        m_channel.deviation(prefix + ", which lies in the future");
        return;
    }
    struct stat info = {};
    if (m_options.imageFile.empty() || ::stat(m_options.imageFile.c_str(), &info) != 0)
        return;
    std::ifstream file(m_options.imageFile, std::ios::binary);
    const std::vector<std::uint8_t> operatorFile{std::istreambuf_iterator<char>(file),
                                                 std::istreambuf_iterator<char>()};
    // A file copied whole keeps its own time; a section cut out of a whole
    // image is a new file, written for this job. A cut from a start beyond
    // 0 is always shorter than the file; one from 0 may be all of it.
    const bool fileTime = std::time_t(mtime) == info.st_mtime;
    // With the port opened at second 1000, a time of 970 is still accepted and 969 is not.
    const bool jobTime = std::time_t(mtime) + PreparationSlackSeconds >= m_hostOpenedAt;
    const bool copiedWhole = data == operatorFile;
    // A whole copy with a section start other than 0 must carry the file's time, and a cut must
    // carry a time of this job. A whole copy at start 0 could be either, so it is faulted only
    // when both times fail to match.
    if (copiedWhole && m_result.params.sectionStart != 0 && !fileTime)
        m_channel.deviation(prefix + "; the image is the operator's file copied whole, whose time is " +
                            std::to_string(info.st_mtime));
    else if (!copiedWhole && !jobTime)
        m_channel.deviation(prefix +
                            "; the image is a section cut out of the operator's file, which carries a "
                            "time of this job");
    else if (copiedWhole && !fileTime && !jobTime)
        m_channel.deviation(prefix + "; that is neither the time of the operator's file (" +
                            std::to_string(info.st_mtime) + ") nor one of this job");
}

// Shared by download and erase. Slices are cut from the whole section, and forEachUnprotected then
// leaves the protected range out of each, so progress runs to 128 even where nothing is erased.
void SimSession::eraseSection()
{
    const SimRecord& p = m_result.params;
    m_channel.enter(SimPhase::Erase);
    m_channel.sendCommand('H');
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
    const SimRecord& p = m_result.params;
    eraseSection();

    // The second phase of an erase reads the section back to see it blank.
    m_channel.enter(SimPhase::Write);
    m_channel.sendCommand('I');
    // A failed read and a byte other than 0xFF both count as a failed verify and end the job with
    // 'M'. The protected range is not read, so its contents cannot fail an erase.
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
    const SimRecord& p = m_result.params;
    m_channel.enter(SimPhase::Copy);
    m_channel.sendCommand('F');
    // The section is copied here completely before the first byte goes out, so a flash error can
    // still be reported as a frame and not in the middle of raw data.
    std::vector<std::uint8_t> section;
    section.reserve(p.sectionSize);
    // Reads straight through the protected range: protection holds back erasing and writing, not
    // dumping.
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

    // The host answers 'G', and later the section's last byte, with the
    // first byte of the arrival that brought it.
    m_channel.enter(SimPhase::Dump);
    m_channel.sendCommand('G');
    const std::uint8_t start = m_channel.receive(1, "the byte that starts the dump")[0];
    if (!m_channel.opensAnArrivalEndingNow(start))
        m_channel.deviation("the host answered 'G' with " + SimHex8(start) +
                            ", which no arrival that brings the 'G' frame begins with");
    m_channel.checkLine();

    // Sent in two halves so that a fault can strike in the middle of the stream.
    const std::size_t half = section.size() / 2;
    m_channel.sendBytes(section.data(), half);
    m_channel.faultPoint();
    // The last byte goes out on its own: five bytes leave as two, two and one. An empty section
    // has no last byte, and the subtraction below would wrap.
    if (!section.empty()) {
        m_channel.sendBytes(section.data() + half, section.size() - half - 1);
        // Input still waiting once the earlier bytes have left was sent too soon. Removing it also
        // makes sure that the next byte received is the answer to the last one.
        m_channel.throwForStatus(m_channel.line().drainOutput());
        if (const std::size_t early = m_channel.discardWaitingInput(); early > 0)
            m_channel.deviation("the host sent " + std::to_string(early) +
                                " bytes before the dump's last byte");
        m_channel.sendBytes(&section.back(), 1);
    }
    m_channel.note("dump streamed");
    const std::uint8_t closing = m_channel.receive(1, "the byte after the dump's last byte")[0];
    if (!m_channel.opensAnArrivalEndingNow(closing))
        m_channel.deviation("the host answered the dump's last byte with " + SimHex8(closing) +
                            ", which no arrival that completes the section begins with");
    m_channel.checkLine();
}

void SimSession::finish()
{
    // Must come before the 'O' frame, as the host may close its port as soon as it has read it,
    // and that is a normal end.
    m_channel.line().setHostMustStayOpen(false);
    // A dump gets no closing frame; its end was the host's answer to the last byte.
    if (m_result.mode() != SimMode::Dump)
        m_channel.sendCommand('O');
    m_channel.enter(SimPhase::End);
    // The output has to be gone before listening, so that what arrives now really counts as sent
    // after the end.
    m_channel.throwForStatus(m_channel.line().drainOutput());
    if (const std::size_t extra = m_channel.drainUntilQuiet(); extra > 0)
        m_channel.deviation("the host sent " + std::to_string(extra) + " bytes after the end of the job");
}

// One length exchange: the command frame goes out, the host pauses and sends three bytes, and the
// board answers with their XOR. It leaves that XOR in m_lastCheck and the time of the answer in
// m_checkSentAt, from which callers measure the next pause.
std::uint32_t SimSession::exchangeLength(char command, char checkKind, SimFaultKind wrongCheck,
                                         const std::string& what)
{
    m_channel.sendCommand(command);
    m_channel.expectPause(P::StepPause, m_channel.lastSentAt(), what);
    const std::vector<std::uint8_t> length = m_channel.receive(3, what);
    m_channel.checkLine();
    m_channel.faultPoint();
    m_lastCheck = xorOf(length);
    if (m_channel.faults().has(wrongCheck)) {
        // The inverted value differs from the right one in each bit, 0x62 for 0x9D, so it can
        // never pass as correct.
        m_channel.sendFrame(checkKind, m_lastCheck ^ 0xFF);
        m_channel.endBy(SimJobResult::Outcome::Fault,
                        "answered " + what + " with a wrong '" + checkKind + "' check", 0);
    }
    m_channel.sendFrame(checkKind, m_lastCheck);
    m_checkSentAt = m_channel.lastSentAt();
    return lengthOf(length);
}

// Runs a phase in eight slices, with a progress frame after each one that succeeds. A step that
// returns false ends the job with 'M', and no frame is sent for that slice.
void SimSession::progressPhase(std::uint32_t total,
                               const std::function<bool(std::uint32_t, std::uint32_t)>& step,
                               const char* flashWork)
{
    for (int k = 0; k < ProgressSteps; ++k) {
        // The product is formed in 64 bits because eight times a total of 512 MiB no longer fits
        // 32. Each slice starts where the previous one ended: a total of 10 is cut at 0, 1, 2, 3,
        // 5, 6, 7, 8 and 10. Totals below 8 give some empty slices, so steps must accept a length
        // of 0.
        const std::uint32_t from = static_cast<std::uint32_t>(std::uint64_t(total) * k / ProgressSteps);
        const std::uint32_t to = static_cast<std::uint32_t>(std::uint64_t(total) * (k + 1) / ProgressSteps);
        if (!step(from, to - from)) {
            m_channel.note(std::string("the flash failed to ") + flashWork);
            m_channel.sendError('M');
            m_channel.endBy(SimJobResult::Outcome::BoardError,
                            std::string("sent error 'M': the flash failed to ") + flashWork, 0);
        }
        m_channel.sendFrame('p', static_cast<std::uint8_t>((k + 1) * 128 / ProgressSteps));
        // The halfway point for faults, after the fourth frame.
        if (k == ProgressSteps / 2 - 1)
            m_channel.faultPoint();
    }
}

// Calls the action for the parts of the range outside the record's protected area, at most two,
// and stops at the first failure.
bool SimSession::forEachUnprotected(std::uint32_t start, std::uint32_t length,
                                    const std::function<bool(std::uint32_t, std::uint32_t)>& action) const
{
    // Ends are computed in 64 bits, so a range that reaches the top of the 32-bit address space
    // does not wrap to a small number.
    const std::uint64_t end = std::uint64_t(start) + length;
    const std::uint64_t guardStart = m_result.params.protectedStart;
    const std::uint64_t guardEnd = guardStart + m_result.params.protectedLen;
    // No overlap, or an empty protected area: the range is passed on whole. An empty range
    // succeeds without calling the action.
    if (guardEnd <= start || guardStart >= end || guardStart == guardEnd)
        return length == 0 || action(start, length);
    // With a range of 100 to 199 and 140 to 159 protected, this handles 40 bytes from 100 and the
    // next test 40 bytes from 160. A range entirely inside the protected area triggers neither and
    // counts as success.
    if (guardStart > start && !action(start, static_cast<std::uint32_t>(guardStart - start)))
        return false;
    if (guardEnd < end &&
        !action(static_cast<std::uint32_t>(guardEnd), static_cast<std::uint32_t>(end - guardEnd)))
        return false;
    return true;
}
