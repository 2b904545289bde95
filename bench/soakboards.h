#pragma once

// The boards of the soak (soak_bench.cpp): which fault each board shows,
// dealt from a seeded generator, and, per port, the simulated boards'
// programs that play them one after another.
//
// A program of quorvell-sim with --restart-after plays board after board
// on its pseudo-terminal, each board one job (#J of --fault). A board that
// vanishes ends its program; a silent board never answers, so the
// operator (the soak) pulls it once the loop has waited for it a while,
// which ends its program too.
// Either way the next board comes in a new program on the same COM number,
// and the station loop picks the port up again when it is back. Once a
// port's boards are all played, its program stays as an empty socket: a
// silent board that nobody pulls.

#include "bench/benchsupport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Soak {

using Bench::Clock;

enum class FaultFamily { None, Silent, Error, Vanish, Stall };

// A board's job whose board never answers, so the loop never counts it.
inline constexpr int NoJob = -1;

struct BoardPlan
{
    int number = 0;    // from 1, across all ports, in the order dealt
    std::string fault; // quorvell-sim's --fault without #J; empty: none
    FaultFamily family = FaultFamily::None;
    int expectedExit = 0; // the exit code its job ends with; NoJob for none

    bool answers() const { return expectedExit != NoJob; }
    // The board takes its program with it: it vanishes, or it is pulled.
    bool endsProgram() const { return family == FaultFamily::Silent || family == FaultFamily::Vanish; }
};

const char* familyName(FaultFamily family);

// The faults a board may show, each with the exit code of its job; the
// order of the report's table.
std::vector<BoardPlan> faultMix();

// boards boards, board n on port (n - 1) % ports; each has a fault with
// the chance faultPercent / 100: one of the families at random, then one
// of its faults. The same seed deals the same boards.
std::vector<std::vector<BoardPlan>> dealBoards(int boards, int ports, std::uint64_t seed, int faultPercent);

// One quorvell-sim program on a port, and the boards of the port's deck
// it plays: job J is the board deck[first + J - 1], for J up to held.
struct BoardProgram
{
    std::unique_ptr<Bench::Child> child;
    std::string device;
    std::size_t first = 0;
    std::size_t held = 0;
    std::size_t linesSeen = 0; // of its stderr, looked at for a silent board
    std::optional<Clock::time_point> pullAt;
};

// What the programs of every port share.
struct BoardSetting
{
    std::string chip;
    std::vector<std::string> environment;
    QString flashFolder; // each port's flash file lives there
};

// One port of the soak: its boards in order and the programs that play them.
class PortBoards
{
public:
    PortBoards(unsigned com, std::vector<BoardPlan> deck, const BoardSetting& setting);

    unsigned com() const { return m_com; }
    std::string label() const { return "COM" + std::to_string(m_com); }
    const std::vector<BoardPlan>& deck() const { return m_deck; }
    const std::vector<BoardProgram>& programs() const { return m_programs; }
    Bench::Child& live() { return *m_programs.back().child; }
    const std::string& liveDevice() const { return m_programs.back().device; }
    int answering() const;
    // The device each board that answers was on, in the deck's order; the
    // boards not yet played have none.
    std::vector<std::string> devicesOfAnswering() const;

    // Starts the program for the boards not yet played.
    bool startProgram(std::string* error);
    // Looks after the live program: one whose board vanished, or whose
    // silent board has waited long enough and is pulled now, is followed
    // by the next program. False, with *error set, when a program ended
    // unplanned or the next one does not start.
    // loopWaits: the loop waits for a board on this port (a silent board
    // is pulled only then, not while the loop still ends the board before).
    bool tend(Clock::time_point now, bool loopWaits, std::string* error);
    // Ends the live program (the end of the run).
    void stop();

    // The board whose job J of the program was, if any: the deviations a
    // program reports are told by job.
    const BoardPlan* boardOfJob(const BoardProgram& program, int job) const;

private:
    void watchForSilentBoard(BoardProgram& program);
    bool vanishedAsPlanned(const BoardProgram& program) const;

    unsigned m_com;
    std::vector<BoardPlan> m_deck;
    BoardSetting m_setting;
    std::size_t m_next = 0; // the deck's first board no program has held
    std::vector<BoardProgram> m_programs;
};

} // namespace Soak
