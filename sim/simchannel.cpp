#include "sim/simchannel.h"

#include "sim/simprotocol.h"
#include "sim/simtext.h"

#include <algorithm>

namespace {

// How often a chattering board reports.
constexpr int ChatterIntervalMs = 200;

} // namespace

SimChannel::SimChannel(SimLine& line, const SimOptions& options, SimJobResult& result)
    : m_line(line), m_options(options), m_result(result), m_faults(options.faults, result.jobNumber)
{
    // Seeding from the fault makes the same noise come back on each run. Two generators keep the
    // choice of dropped bytes the same whether or not flips are active as well.
    if (const SimFault* flip = m_faults.find(SimFaultKind::Flip))
        m_flipRandom.seed(flip->seed);
    if (const SimFault* drop = m_faults.find(SimFaultKind::Drop))
        m_dropRandom.seed(drop->seed);
}

// ---------------------------------------------------------------- sending

void SimChannel::remember(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t Keep = SimProtocol::HostReadSize;
    if (size >= Keep) {
        m_recentlySent.assign(data + size - Keep, data + size);
        return;
    }
    m_recentlySent.insert(m_recentlySent.end(), data, data + size);
    // With a limit of 10, for example, 8 remembered bytes and 5 new ones make 13, so the oldest 3
    // go.
    if (m_recentlySent.size() > Keep)
        m_recentlySent.erase(m_recentlySent.begin(),
                             m_recentlySent.begin() +
                                 static_cast<std::ptrdiff_t>(m_recentlySent.size() - Keep));
}

bool SimChannel::opensAnArrivalEndingNow(std::uint8_t byte) const
{
    return std::find(m_recentlySent.begin(), m_recentlySent.end(), byte) != m_recentlySent.end();
}

void SimChannel::sendRaw(std::uint8_t byte)
{
    // Noise faults do not touch this byte, but it still counts for opensAnArrivalEndingNow().
    remember(&byte, 1);
    throwForStatus(m_line.write(&byte, 1, std::chrono::milliseconds(m_options.hostTimeoutMs)));
}

void SimChannel::sendBytes(const std::uint8_t* data, std::size_t size)
{
    // Gives the fault once noise has started and if it covers the current phase, otherwise null.
    // With both null the bytes go out unchanged and no random number is drawn.
    const auto noise = [this](SimFaultKind kind) -> const SimFault* {
        const SimFault* fault = m_noisy ? m_faults.find(kind) : nullptr;
        return fault && (fault->everyPhase || fault->phase == m_phase) ? fault : nullptr;
    };
    const SimFault* flip = noise(SimFaultKind::Flip);
    const SimFault* drop = noise(SimFaultKind::Drop);
    if (!flip && !drop) {
        remember(data, size);
        throwForStatus(m_line.write(data, size, std::chrono::milliseconds(m_options.hostTimeoutMs)));
        return;
    }
    std::vector<std::uint8_t> noisy;
    noisy.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t byte = data[i];
        // One draw per byte decides on a drop, and a dropped byte takes no draw from the flip
        // generator. A rate of 1 drops every byte; the parser refuses a written 0, which would
        // divide by zero here.
        if (drop && m_dropRandom() % drop->oneIn == 0)
            continue;
        // A second draw picks the one bit to invert: bit 3 turns 0x41 into 0x49.
        if (flip && m_flipRandom() % flip->oneIn == 0)
            byte ^= static_cast<std::uint8_t>(1u << (m_flipRandom() % 8));
        noisy.push_back(byte);
    }
    // The bytes are remembered after drops and flips, because opensAnArrivalEndingNow() is about
    // what the host can really have read.
    remember(noisy.data(), noisy.size());
    throwForStatus(
        m_line.write(noisy.data(), noisy.size(), std::chrono::milliseconds(m_options.hostTimeoutMs)));
}

void SimChannel::sendFrame(char kind, std::uint8_t argument, bool expectQuiet)
{
    // The host speaks only when the board has asked; anything still waiting
    // when the board speaks again was not asked for.
    if (expectQuiet) {
        if (const std::size_t unexpected = discardWaitingInput(); unexpected > 0)
            deviation("the host sent " + std::to_string(unexpected) +
                      " bytes that the board did not ask for");
    }
    // This text is for the note alone: hex by default, decimal for 'p', a quoted letter for 'c'
    // and 'e'. The frame carries the plain byte in each case.
    std::string shown = SimHex8(argument);
    if (kind == 'p')
        shown = std::to_string(argument);
    else if (kind == 'c' || kind == 'e')
        shown = std::string("'") + static_cast<char>(argument) + "'";
    note(std::string("frame '") + kind + "' " + shown);
    const std::uint8_t frame[4] = {SimProtocol::FrameStart, static_cast<std::uint8_t>(kind), argument,
                                   SimProtocol::FrameEnd};
    sendBytes(frame, sizeof frame);
}

// ---------------------------------------------------------------- receiving

bool SimChannel::fillInbox(Clock::time_point deadline)
{
    std::uint8_t buffer[4096];
    std::size_t got = 0;
    const SimLine::Status status = m_line.read(buffer, sizeof buffer, got, deadline);
    if (status == SimLine::Status::TimedOut)
        return false;
    throwForStatus(status);
    m_inbox.insert(m_inbox.end(), buffer, buffer + got);
    m_received += got;
    // Arrivals are marked by running totals: reads of 10 and 5 bytes end at 10 and 15. Once 12
    // bytes are taken, skip() drops the first mark and keeps the second, since 3 of its bytes
    // still wait.
    m_arrivals.push_back({m_received, m_line.lastReadAt()});
    m_started = true;
    return true;
}

void SimChannel::skip(std::size_t count)
{
    // Asking for more than is waiting just empties the inbox, and m_taken grows by what was really
    // removed.
    count = std::min(count, m_inbox.size());
    m_inbox.erase(m_inbox.begin(), m_inbox.begin() + static_cast<std::ptrdiff_t>(count));
    m_taken += count;
    while (!m_arrivals.empty() && m_arrivals.front().end <= m_taken)
        m_arrivals.pop_front();
}

std::vector<std::uint8_t> SimChannel::receive(std::size_t count, const std::string& what, std::size_t before,
                                              std::size_t total)
{
    // The timeout starts anew with each arrival, so a slow host is tolerated and a silent one is
    // not. The parameters before and total affect just the numbers in the report.
    while (m_inbox.size() < count) {
        if (!fillInbox(Clock::now() + std::chrono::milliseconds(m_options.hostTimeoutMs))) {
            deviation("the host sent " + std::to_string(before + m_inbox.size()) + " of the " +
                      std::to_string(total ? total : count) + " bytes of " + what + " and then nothing for " +
                      std::to_string(m_options.hostTimeoutMs) + " ms");
            abort("the host stopped sending");
        }
    }
    // This has to run before skip(), which removes the arrival time it measures with.
    checkPause();
    std::vector<std::uint8_t> bytes(m_inbox.begin(), m_inbox.begin() + static_cast<std::ptrdiff_t>(count));
    skip(count);
    return bytes;
}

std::vector<std::uint8_t> SimChannel::receiveStream(std::size_t count, const std::string& what)
{
    // An odd count leaves the extra byte to the second half: of 101 bytes, 50 come first and
    // faultPoint() is told that 51 are outstanding.
    const std::size_t half = count / 2;
    std::vector<std::uint8_t> bytes = receive(half, what, 0, count);
    faultPoint(count - half);
    const std::vector<std::uint8_t> rest = receive(count - half, what, half, count);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

std::size_t SimChannel::discardWaitingInput()
{
    std::size_t count = m_inbox.size();
    skip(m_inbox.size());
    // A deadline of now takes what is already there without waiting for more. The inbox is empty
    // before each fill, so its size afterwards is the number of new bytes.
    while (fillInbox(Clock::now())) {
        count += m_inbox.size();
        skip(m_inbox.size());
    }
    return count;
}

std::size_t SimChannel::drainUntilQuiet()
{
    std::size_t count = m_inbox.size();
    skip(m_inbox.size());
    // Each arrival restarts the settle time, so this does not return while the host keeps sending
    // at shorter intervals.
    while (fillInbox(Clock::now() + std::chrono::milliseconds(m_options.settleMs))) {
        count += m_inbox.size();
        skip(m_inbox.size());
    }
    return count;
}

void SimChannel::expectPause(std::chrono::milliseconds pause, Clock::time_point since,
                             const std::string& what)
{
    // Unpaced, bytes move faster than any real line, and tests shorten the
    // host's pauses; only a paced board holds the host to them.
    m_pause.reset();
    if (m_line.paced())
        m_pause = PauseRule{pause, since, what};
}

void SimChannel::checkPause()
{
    // With nothing in the inbox the rule stays armed for a later call. Otherwise it is cleared
    // below and judges one answer.
    if (!m_pause || m_inbox.empty() || m_arrivals.empty())
        return;
    const PauseRule rule = *m_pause;
    m_pause.reset();
    // The first byte of the answer came with the oldest arrival still in
    // the inbox, and the host had sent it when the board found it.
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_arrivals.front().at - rule.since);
    // The cast cuts fractions off: 9.9 ms counts as 9 and misses a pause of 10.
    if (waited < rule.pause)
        deviation("the host sent " + rule.what + " " + std::to_string(waited.count()) +
                  " ms after the board asked; the board needs a pause of at least " +
                  std::to_string(rule.pause.count()) + " ms");
}

void SimChannel::checkLine()
{
    // insert() yields false for a phase already in the set, which limits the check to one per
    // phase. Each setting that differs below becomes a deviation of its own.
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

// ---------------------------------------------------------------- reports and ends

void SimChannel::deviation(const std::string& text)
{
    std::string line = std::string(SimPhaseName(m_phase)) + ": " + text;
    if (m_options.onDeviation)
        m_options.onDeviation(m_result.jobNumber, line);
    // The move comes after the callback, which still needs the text.
    m_result.deviations.push_back(std::move(line));
}

void SimChannel::note(const std::string& text)
{
    if (m_options.onNote)
        m_options.onNote("job " + std::to_string(m_result.jobNumber) + " " +
                         std::string(SimPhaseName(m_phase)) + ": " + text);
}

void SimChannel::throwForStatus(SimLine::Status status)
{
    // A timeout is taken to mean that the host does not read, which is why fillInbox() handles
    // read timeouts before it calls this. Data is the one status that lets the caller go on.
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

void SimChannel::abort(const std::string& why)
{
    // The board gives up and goes quiet; whatever the host still sends is
    // part of the same mistake and is not reported again.
    m_line.setHostMustStayOpen(false);
    throwForStatus(m_line.drainOutput());
    drainUntilQuiet();
    throw JobEnded{SimJobResult::Outcome::Aborted, why};
}

void SimChannel::endBy(SimJobResult::Outcome outcome, const std::string& detail, std::size_t tolerated)
{
    note(detail);
    m_line.setHostMustStayOpen(false);
    throwForStatus(m_line.drainOutput());
    // The rest of a stream the host was already sending is excused: with 51 tolerated and 60
    // received, 9 are reported. The detail text also completes this sentence, so callers word it
    // like "stalled in ...".
    if (const std::size_t extra = drainUntilQuiet(); extra > tolerated)
        deviation("the host sent " + std::to_string(extra - tolerated) + " bytes after the board " + detail);
    throw JobEnded{outcome, detail};
}

void SimChannel::faultPoint(std::size_t restOfStream)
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
    if (m_faults.at(SimFaultKind::Chatter, m_phase)) {
        // A board stuck in a loop that still reports: the host hears from
        // it all the time, and the job never ends by itself.
        note("reporting progress without end");
        for (std::uint8_t step = 1;; step = std::uint8_t(step % 127 + 1)) {
            sendFrame('p', step, false);
            if (fillInbox(Clock::now() + std::chrono::milliseconds(ChatterIntervalMs)))
                discardWaitingInput();
        }
    }
    if (m_faults.at(SimFaultKind::Vanish, m_phase)) {
        note("vanishing");
        throwForStatus(m_line.drainOutput());
        if (m_options.onVanish)
            m_options.onVanish();
        m_line.vanish(std::chrono::milliseconds(m_options.settleMs));
        throw JobEnded{SimJobResult::Outcome::Vanished, "vanished" + where};
    }
}
