/*
 * Turns the fault texts of the command line into SimFault values and tells, for one job, which
 * fault strikes where. ParseSimFault takes the job suffix off the end and hands the rest to
 * parseBody, which compares fixed words first and prefixes after them. The helpers report a
 * failure as false and put the message in error through fail, so the innermost message reaches the
 * caller. SimFaultPlan keeps its own copy of the faults that apply to its job, and its lookups
 * return pointers into that copy, which hold as long as the plan does.
 */
#include "sim/simfaults.h"

#include <array>
#include <charconv>
#include <utility>

namespace {

// Read in both directions, by SimPhaseName and SimPhaseFromName. Keep the size equal to the number
// of rows: a larger one would add rows with an empty name, and an empty phase text would then
// match them.
constexpr std::array<std::pair<std::string_view, SimPhase>, 14> PhaseNames = {{
    {"sync", SimPhase::Sync},
    {"block", SimPhase::Block},
    {"dram-length", SimPhase::DramLength},
    {"dram", SimPhase::Dram},
    {"run", SimPhase::Run},
    {"header", SimPhase::Header},
    {"data-length", SimPhase::DataLength},
    {"transfer", SimPhase::Transfer},
    {"decompress", SimPhase::Decompress},
    {"erase", SimPhase::Erase},
    {"write", SimPhase::Write},
    {"copy", SimPhase::Copy},
    {"dump", SimPhase::Dump},
    {"end", SimPhase::End},
}};

// Accepts the text when the number fills it to the end: "64" passes, while "64x", " 64" and "+64"
// fail. A value too large for Number fails too, as does a minus sign when Number is unsigned.
// After "64x" value already holds 64, so don't use it when this returns false.
template <typename Number> bool parseNumber(std::string_view text, Number& value)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The constant false lets a parser report and leave in one statement. A null error drops the
// message.
bool fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

bool parsePhase(std::string_view name, SimPhase& phase, std::string* error)
{
    const std::optional<SimPhase> parsed = SimPhaseFromName(name);
    if (!parsed)
        return fail(error, "unknown phase \"" + std::string(name) + "\"");
    phase = *parsed;
    return true;
}

// "SEED[:N][@PHASE]" of the line-noise faults.
bool parseNoise(std::string_view args, SimFault& fault, std::string* error)
{
    // The phase is cut off at '@' before the colon is sought. "7:100@dump" gives phase Dump, seed
    // 7 and one byte in 100; plain "7" sets everyPhase and leaves oneIn at its default of 64.
    const std::size_t at = args.find('@');
    fault.everyPhase = at == std::string_view::npos;
    if (!fault.everyPhase && !parsePhase(args.substr(at + 1), fault.phase, error))
        return false;
    args = args.substr(0, at);
    const std::size_t colon = args.find(':');
    if (!parseNumber(args.substr(0, colon), fault.seed))
        return fail(error, "a seed (a number) is missing");
    if (colon != std::string_view::npos &&
        (!parseNumber(args.substr(colon + 1), fault.oneIn) || fault.oneIn == 0))
        return fail(error, "the rate must be a positive number");
    return true;
}

// May leave fault half filled when it returns false; ParseSimFault then discards it. The fixed
// words must match the whole text, so "silent@sync" ends as an unknown fault.
bool parseBody(std::string_view text, SimFault& fault, std::string* error)
{
    struct Simple
    {
        std::string_view name;
        SimFaultKind kind;
    };
    constexpr Simple simple[] = {
        {"silent", SimFaultKind::Silent},         {"no-x", SimFaultKind::NoX},
        {"bad-v-check", SimFaultKind::BadVCheck}, {"bad-w-check", SimFaultKind::BadWCheck},
        {"reject", SimFaultKind::Reject},
    };
    for (const Simple& s : simple) {
        if (text == s.name) {
            fault.kind = s.kind;
            return true;
        }
    }

    if (text.starts_with("error:")) {
        fault.kind = SimFaultKind::Error;
        const std::string_view rest = text.substr(6);
        const std::size_t at = rest.find('@');
        const std::string_view letter = rest.substr(0, at);
        // Both "error:" and "error:NK" end here. "error:N" passes and strikes at Decompress, and
        // "error:N@dump" strikes at Dump.
        if (letter.size() != 1)
            return fail(error, "error takes one letter, e.g. error:N");
        fault.errorLetter = letter[0];
        if (at == std::string_view::npos) {
            fault.phase = DefaultErrorPhase(fault.errorLetter);
            return true;
        }
        return parsePhase(rest.substr(at + 1), fault.phase, error);
    }
    if (text.starts_with("stall@")) {
        fault.kind = SimFaultKind::Stall;
        const std::string_view rest = text.substr(6);
        const std::size_t colon = rest.find(':');
        // "stall@dram:500" stalls for 500 ms at Dram. Without a colon stallMs stays 0, which
        // stands for the board's default, so a written 0 is refused.
        if (colon != std::string_view::npos &&
            (!parseNumber(rest.substr(colon + 1), fault.stallMs) || fault.stallMs <= 0))
            return fail(error, "the stall time must be a positive number of milliseconds");
        return parsePhase(rest.substr(0, colon), fault.phase, error);
    }
    if (text.starts_with("chatter@")) {
        fault.kind = SimFaultKind::Chatter;
        return parsePhase(text.substr(8), fault.phase, error);
    }
    if (text.starts_with("vanish@")) {
        fault.kind = SimFaultKind::Vanish;
        return parsePhase(text.substr(7), fault.phase, error);
    }
    if (text.starts_with("spoil:")) {
        fault.kind = SimFaultKind::Spoil;
        // The offset is not compared with any image size here; a negative one fails because the
        // field is unsigned.
        if (!parseNumber(text.substr(6), fault.offset))
            return fail(error, "spoil takes the image's byte offset, e.g. spoil:100");
        return true;
    }
    if (text.starts_with("flip:")) {
        fault.kind = SimFaultKind::Flip;
        return parseNoise(text.substr(5), fault, error);
    }
    if (text.starts_with("drop:")) {
        fault.kind = SimFaultKind::Drop;
        return parseNoise(text.substr(5), fault, error);
    }
    return fail(error, "unknown fault \"" + std::string(text) + "\"");
}

} // namespace

std::string_view SimPhaseName(SimPhase phase)
{
    for (const auto& [name, value] : PhaseNames) {
        if (value == phase)
            return name;
    }
    return "?";
}

std::optional<SimPhase> SimPhaseFromName(std::string_view name)
{
    for (const auto& [text, value] : PhaseNames) {
        if (text == name)
            return value;
    }
    return std::nullopt;
}

SimPhase DefaultErrorPhase(char letter)
{
    switch (letter) {
    case 'N': return SimPhase::Decompress;
    case 'K': return SimPhase::Transfer;
    case 'M': return SimPhase::Erase;
    default: return SimPhase::Header;
    }
}

std::optional<SimFault> ParseSimFault(std::string_view text, std::string* error)
{
    SimFault fault;
    // The suffix goes first, so parseBody doesn't see it: "error:N#2" sets onlyJob to 2 and leaves
    // "error:N". Zero is refused because in onlyJob it means every job.
    const std::size_t hash = text.rfind('#');
    if (hash != std::string_view::npos) {
        if (!parseNumber(text.substr(hash + 1), fault.onlyJob) || fault.onlyJob <= 0) {
            fail(error, "#J needs a job number from 1");
            return std::nullopt;
        }
        text = text.substr(0, hash);
    }
    if (!parseBody(text, fault, error))
        return std::nullopt;
    return fault;
}

SimFaultPlan::SimFaultPlan(const std::vector<SimFault>& faults, int jobNumber)
{
    for (const SimFault& fault : faults) {
        if (fault.onlyJob == 0 || fault.onlyJob == jobNumber)
            m_faults.push_back(fault);
    }
}

// When several faults of one kind apply, the first in the order given wins, here and in at().
const SimFault* SimFaultPlan::find(SimFaultKind kind) const
{
    for (const SimFault& fault : m_faults) {
        if (fault.kind == kind)
            return &fault;
    }
    return nullptr;
}

// Looks at the phase alone, not at everyPhase: a noise fault written without a phase keeps the
// default Sync and matches there only.
const SimFault* SimFaultPlan::at(SimFaultKind kind, SimPhase phase) const
{
    for (const SimFault& fault : m_faults) {
        if (fault.kind == kind && fault.phase == phase)
            return &fault;
    }
    return nullptr;
}
