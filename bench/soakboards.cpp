#include "bench/soakboards.h"

#include <cstdio>
#include <random>

namespace Soak {

namespace {

// How long the operator leaves a board that does not answer before
// pulling it, and the pause in which the next board is swapped in.
constexpr auto PullAfter = std::chrono::milliseconds(1000);
constexpr char RestartAfterMs[] = "200";

// The faults, by family. The stalls outlast what the host allows: the
// silence limit of the soak's loop (5 s) where the image is sent, erased or
// written, the watchdog's 16 s of a small section in the header's stage.
// A letter the host does not know ('Q') is shown and the job goes on.
const std::vector<BoardPlan>& mixTable()
{
    static const std::vector<BoardPlan> table = {
        {0, "silent", FaultFamily::Silent, NoJob},
        {0, "error:N", FaultFamily::Error, 1},
        {0, "error:K", FaultFamily::Error, 1},
        {0, "error:M", FaultFamily::Error, 1},
        {0, "error:Q@header", FaultFamily::Error, 0},
        {0, "reject", FaultFamily::Error, 1},
        {0, "bad-v-check", FaultFamily::Error, 1},
        {0, "bad-w-check", FaultFamily::Error, 1},
        {0, "vanish@block", FaultFamily::Vanish, 1},
        {0, "vanish@dram", FaultFamily::Vanish, 1},
        {0, "vanish@header", FaultFamily::Vanish, 1},
        {0, "vanish@transfer", FaultFamily::Vanish, 1},
        {0, "vanish@erase", FaultFamily::Vanish, 1},
        {0, "vanish@write", FaultFamily::Vanish, 1},
        {0, "stall@transfer:6000", FaultFamily::Stall, 4},
        {0, "stall@erase:6000", FaultFamily::Stall, 4},
        {0, "stall@write:6000", FaultFamily::Stall, 4},
        {0, "stall@header:3000", FaultFamily::Stall, 4},
    };
    return table;
}

std::vector<BoardPlan> faultsOf(FaultFamily family)
{
    std::vector<BoardPlan> faults;
    for (const BoardPlan& fault : mixTable()) {
        if (fault.family == family)
            faults.push_back(fault);
    }
    return faults;
}

// The text in a trace line of quorvell-sim --verbose: "trace: job J PHASE: ...".
std::optional<int> jobOfTrace(const std::string& text)
{
    int job = 0;
    if (std::sscanf(text.c_str(), "trace: job %d", &job) != 1)
        return std::nullopt;
    return job;
}

} // namespace

const char* familyName(FaultFamily family)
{
    switch (family) {
    case FaultFamily::None: return "none";
    case FaultFamily::Silent: return "silent";
    case FaultFamily::Error: return "error";
    case FaultFamily::Vanish: return "vanish";
    case FaultFamily::Stall: return "stall";
    }
    return "?";
}

std::vector<BoardPlan> faultMix()
{
    std::vector<BoardPlan> mix = {{0, "", FaultFamily::None, 0}};
    mix.insert(mix.end(), mixTable().begin(), mixTable().end());
    return mix;
}

std::vector<std::vector<BoardPlan>> dealBoards(int boards, int ports, std::uint64_t seed, int faultPercent)
{
    constexpr FaultFamily families[] = {FaultFamily::Silent, FaultFamily::Error, FaultFamily::Vanish,
                                        FaultFamily::Stall};
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> family(0, std::size(families) - 1);
    std::vector<std::vector<BoardPlan>> decks(static_cast<std::size_t>(ports));
    for (int number = 1; number <= boards; ++number) {
        BoardPlan board{number, "", FaultFamily::None, 0};
        if (percent(random) < faultPercent) {
            const std::vector<BoardPlan> faults = faultsOf(families[family(random)]);
            board = faults[std::uniform_int_distribution<std::size_t>(0, faults.size() - 1)(random)];
            board.number = number;
        }
        decks[std::size_t((number - 1) % ports)].push_back(board);
    }
    return decks;
}

PortBoards::PortBoards(unsigned com, std::vector<BoardPlan> deck, const BoardSetting& setting)
    : m_com(com), m_deck(std::move(deck)), m_setting(setting)
{
}

int PortBoards::answering() const
{
    int count = 0;
    for (const BoardPlan& board : m_deck)
        count += board.answers() ? 1 : 0;
    return count;
}

std::vector<std::string> PortBoards::devicesOfAnswering() const
{
    std::vector<std::string> devices;
    for (const BoardProgram& program : m_programs) {
        for (std::size_t i = program.first; i < program.first + program.held; ++i) {
            if (m_deck[i].answers())
                devices.push_back(program.device);
        }
    }
    return devices;
}

// The program holds the boards up to the first that ends it; behind the
// last board of the deck comes the empty socket.
bool PortBoards::startProgram(std::string* error)
{
    BoardProgram program;
    program.child = std::make_unique<Bench::Child>();
    program.first = m_next;
    std::vector<std::string> args = {"--com", std::to_string(m_com), "--fast", "--restart-after",
                                     RestartAfterMs};
    while (m_next < m_deck.size()) {
        const BoardPlan& board = m_deck[m_next++];
        ++program.held;
        if (!board.fault.empty()) {
            args.push_back("--fault");
            args.push_back(board.fault + "#" + std::to_string(program.held));
        }
        if (board.endsProgram())
            break;
    }
    if (m_next == m_deck.size() && (program.held == 0 || !m_deck.back().endsProgram())) {
        args.push_back("--fault");
        args.push_back("silent#" + std::to_string(program.held + 1));
    }
    const QString flash = m_setting.flashFolder + QStringLiteral("flash%1.bin").arg(m_com);
    if (!Bench::startBoard(*program.child, m_setting.chip, flash, m_setting.environment, args,
                           &program.device, error, false)) {
        *error = label() + ": " + *error;
        return false;
    }
    m_programs.push_back(std::move(program));
    return true;
}

bool PortBoards::tend(Clock::time_point now, bool loopWaits, std::string* error)
{
    BoardProgram& program = m_programs.back();
    if (program.child->exited()) {
        program.child->drain();
        if (!vanishedAsPlanned(program)) {
            *error = label() + ": quorvell-sim ended unplanned (exit " +
                     std::to_string(program.child->exitCode()) + ")" +
                     Bench::joined(program.child->lines(Bench::Child::Out));
            return false;
        }
        return startProgram(error);
    }
    watchForSilentBoard(program);
    if (program.pullAt && now >= *program.pullAt && loopWaits) {
        program.child->terminate();
        program.child->drain();
        return startProgram(error);
    }
    return true;
}

// A silent board of the deck says so in its first trace line; the empty
// socket behind the last board stays.
void PortBoards::watchForSilentBoard(BoardProgram& program)
{
    const std::vector<Bench::TimedLine>& lines = program.child->lines(Bench::Child::Err);
    for (; program.linesSeen < lines.size() && !program.pullAt; ++program.linesSeen) {
        const Bench::TimedLine& line = lines[program.linesSeen];
        const std::optional<int> job = jobOfTrace(line.text);
        if (job && *job >= 1 && std::size_t(*job) <= program.held &&
            line.text.find("silent: the boot ROM sends nothing") != std::string::npos)
            program.pullAt = line.at + PullAfter;
    }
}

// Its last board vanished, and the program said so of that job.
bool PortBoards::vanishedAsPlanned(const BoardProgram& program) const
{
    if (program.held == 0 || m_deck[program.first + program.held - 1].family != FaultFamily::Vanish)
        return false;
    const std::vector<Bench::TimedLine>& out = program.child->lines(Bench::Child::Out);
    const std::string job = "job " + std::to_string(program.held) + ": ";
    return !out.empty() && out.back().text.starts_with(job) &&
           out.back().text.find("vanished") != std::string::npos;
}

void PortBoards::stop()
{
    if (m_programs.empty())
        return;
    m_programs.back().child->terminate();
    m_programs.back().child->drain();
}

const BoardPlan* PortBoards::boardOfJob(const BoardProgram& program, int job) const
{
    if (job < 1 || std::size_t(job) > program.held)
        return nullptr;
    return &m_deck[program.first + std::size_t(job) - 1];
}

} // namespace Soak
