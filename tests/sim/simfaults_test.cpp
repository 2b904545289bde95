// The fault language of the simulated board's command line.
#include "sim/simfaults.h"

#include <gtest/gtest.h>

namespace {

// One text of the fault language with the parts it must be read into. ReadsEveryPart compares only
// the fields that mean something for the row's kind, so the other columns are filler.
struct ParseCase
{
    const char* text;
    SimFaultKind kind;
    SimPhase phase;
    char letter;
    int stallMs;
    std::uint32_t seed;
    // A flip or drop without a rate of its own reads as one in 64: flip:42 expects 64, while
    // drop:7:1000 expects 1000.
    std::uint32_t oneIn;
    bool everyPhase;
    // 0 when the text has no #job part.
    int onlyJob;
    // GoogleTest finds this friend by argument-dependent lookup and shows the fault's text in test
    // listings and failures instead of the struct's raw bytes.
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }
};

class SimFaultParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(SimFaultParse, ReadsEveryPart)
{
    const ParseCase& c = GetParam();
    std::string error;
    const std::optional<SimFault> fault = ParseSimFault(c.text, &error);
    // Has to be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(fault) << error;
    EXPECT_EQ(fault->kind, c.kind);
    EXPECT_EQ(fault->onlyJob, c.onlyJob);
    switch (c.kind) {
    case SimFaultKind::Error:
        EXPECT_EQ(fault->errorLetter, c.letter);
        EXPECT_EQ(fault->phase, c.phase);
        break;
    case SimFaultKind::Stall:
        EXPECT_EQ(fault->stallMs, c.stallMs);
        EXPECT_EQ(fault->phase, c.phase);
        break;
    case SimFaultKind::Vanish: EXPECT_EQ(fault->phase, c.phase); break;
    case SimFaultKind::Flip:
    case SimFaultKind::Drop:
        EXPECT_EQ(fault->seed, c.seed);
        EXPECT_EQ(fault->oneIn, c.oneIn);
        EXPECT_EQ(fault->everyPhase, c.everyPhase);
        // A fault that strikes in every phase has no phase of its own to compare.
        if (!c.everyPhase) {
            EXPECT_EQ(fault->phase, c.phase);
        }
        break;
    default: break;
    }
}

// An error without @ takes its phase from its letter: N gives decompress, K transfer and M erase.
// In error:M@copy#3 the written phase wins over the letter's.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimFaultParse,
    ::testing::Values(
        ParseCase{"silent", SimFaultKind::Silent, {}, 0, 0, 0, 64, false, 0},
        ParseCase{"no-x#2", SimFaultKind::NoX, {}, 0, 0, 0, 64, false, 2},
        ParseCase{"bad-v-check", SimFaultKind::BadVCheck, {}, 0, 0, 0, 64, false, 0},
        ParseCase{"bad-w-check", SimFaultKind::BadWCheck, {}, 0, 0, 0, 64, false, 0},
        ParseCase{"reject", SimFaultKind::Reject, {}, 0, 0, 0, 64, false, 0},
        ParseCase{"error:N", SimFaultKind::Error, SimPhase::Decompress, 'N', 0, 0, 64, false, 0},
        ParseCase{"error:K", SimFaultKind::Error, SimPhase::Transfer, 'K', 0, 0, 64, false, 0},
        ParseCase{"error:M", SimFaultKind::Error, SimPhase::Erase, 'M', 0, 0, 64, false, 0},
        ParseCase{"error:M@copy#3", SimFaultKind::Error, SimPhase::Copy, 'M', 0, 0, 64, false, 3},
        ParseCase{"stall@dump", SimFaultKind::Stall, SimPhase::Dump, 0, 0, 0, 64, false, 0},
        ParseCase{"stall@transfer:2500", SimFaultKind::Stall, SimPhase::Transfer, 0, 2500, 0, 64, false, 0},
        ParseCase{"chatter@erase", SimFaultKind::Chatter, SimPhase::Erase, 0, 0, 0, 64, false, 0},
        ParseCase{"vanish@data-length", SimFaultKind::Vanish, SimPhase::DataLength, 0, 0, 0, 64, false, 0},
        ParseCase{"flip:42", SimFaultKind::Flip, {}, 0, 0, 42, 64, true, 0},
        ParseCase{"drop:7:1000@dump#1", SimFaultKind::Drop, SimPhase::Dump, 0, 0, 7, 1000, false, 1}));

// Zero is refused like text that is not a number, whether it is a stall's time, a flip's rate or a
// job. A job of 0 could not be told from no job at all, which is stored as 0.
TEST(SimFaultParse, RefusesWhatIsNotAFault)
{
    for (const char* text :
         {"", "loud", "error:", "error:NM", "error:N@nowhere", "stall", "stall@dump:0", "stall@dump:x",
          "vanish@", "flip", "flip:x", "flip:1:0", "drop:1@moon", "reject#0", "reject#x"}) {
        // Fresh for each text, so that an earlier message cannot pass for this one's.
        std::string error;
        EXPECT_FALSE(ParseSimFault(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(SimFaultPlan, KeepsOnlyTheFaultsOfItsJob)
{
    std::vector<SimFault> faults;
    // The stall names no job and so belongs to both plans below. The results are dereferenced
    // unchecked, so a text added here must be one that parses.
    for (const char* text : {"reject#1", "error:N@decompress#2", "stall@dump"})
        faults.push_back(*ParseSimFault(text, nullptr));

    const SimFaultPlan first(faults, 1);
    EXPECT_TRUE(first.has(SimFaultKind::Reject));
    EXPECT_EQ(first.at(SimFaultKind::Error, SimPhase::Decompress), nullptr);
    EXPECT_NE(first.at(SimFaultKind::Stall, SimPhase::Dump), nullptr);

    const SimFaultPlan second(faults, 2);
    EXPECT_FALSE(second.has(SimFaultKind::Reject));
    EXPECT_NE(second.at(SimFaultKind::Error, SimPhase::Decompress), nullptr);
    // The kind alone is not enough: job 2 has an error, but in decompress, so asking for erase
    // finds nothing.
    EXPECT_EQ(second.at(SimFaultKind::Error, SimPhase::Erase), nullptr);
}

} // namespace

TEST(SimFaultParse, SpoilNamesTheImagesByte)
{
    std::string error;
    const std::optional<SimFault> fault = ParseSimFault("spoil:4096#2", &error);
    ASSERT_TRUE(fault) << error;
    EXPECT_EQ(fault->kind, SimFaultKind::Spoil);
    EXPECT_EQ(fault->offset, 4096u);
    EXPECT_EQ(fault->onlyJob, 2);
    // The offset has no default; without a number the text is refused.
    EXPECT_FALSE(ParseSimFault("spoil:", &error));
    EXPECT_FALSE(ParseSimFault("spoil:x", &error));
}
