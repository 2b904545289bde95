// The simulated board, played against by a scripted host over its
// pseudo-terminal: complete jobs, the deviations it must notice, and the
// faults it injects on demand.
#include "scriptedhost.h"

#include "engine/images/targetimages.h"
#include "sim/simboard.h"
#include "sim/simprotocol.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;
using Frame = ScriptedHost::Frame;

namespace {

constexpr std::uint32_t FlashSize = 2 * 1024 * 1024;
constexpr std::uint8_t FlashFill = 0xA5; // tells untouched flash from erased flash

// Without the i >> 8 term the bytes would repeat every 256, and data shifted by a whole page would
// go unnoticed. With it the pattern repeats after 65536 bytes, which is longer than any pattern
// these tests use. The seed shifts every byte by 13 per step, so seeds 1 and 2 differ in every
// position.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed = 1)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return bytes;
}

// These are the frames that PlayBoot reads up to its Run step. As ScriptedHost records them too,
// each expected sequence that is compared with frames() has to start with them.
std::vector<Frame> bootFrames(std::uint8_t dramCheck)
{
    return {{'c', 'B'}, {'v', dramCheck}, {'c', 'A'}, {'c', 'V'}};
}

// This is the XOR of the length's three low bytes, as PlayBoot computes it from the bytes it
// sends. For 0x4B00 it is 00 ^ 4B ^ 00 = 4B; the cast drops the higher bits.
std::uint8_t dramCheckOf(std::uint8_t chip)
{
    const std::size_t size = DramImage(DramImageForChip(chip)).size;
    return static_cast<std::uint8_t>(size ^ (size >> 8) ^ (size >> 16));
}

void append(std::vector<Frame>& to, const std::vector<Frame>& frames)
{
    to.insert(to.end(), frames.begin(), frames.end());
}

std::string listed(const SimJobResult& job)
{
    std::string text = std::string(SimOutcomeName(job.outcome)) + " (" + job.detail + ")";
    for (const std::string& deviation : job.deviations)
        text += "\n  " + deviation;
    return text;
}

// A deviation reads "phase: text". Phase and text have to match in the same entry, so a right
// phase in one entry and a right text in another do not count.
bool hasDeviation(const SimJobResult& job, std::string_view phase, std::string_view text)
{
    const std::string prefix = std::string(phase) + ": ";
    for (const std::string& deviation : job.deviations) {
        if (deviation.starts_with(prefix) && deviation.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The job saw exactly one deviation, which contains text; none when text
// is null.
void expectOnlyDeviation(const SimJobResult& job, const char* text)
{
    if (!text) {
        EXPECT_TRUE(job.deviations.empty()) << listed(job);
        return;
    }
    // The ASSERT guards the index below. It returns from this helper only, and the calling test
    // goes on.
    ASSERT_EQ(job.deviations.size(), 1u) << listed(job);
    EXPECT_NE(job.deviations[0].find(text), std::string::npos) << listed(job);
}

// The job ended as outcome says, and nothing the host did is reported.
void expectEndWithoutBlame(const SimJobResult& job, SimJobResult::Outcome outcome)
{
    EXPECT_EQ(job.outcome, outcome) << listed(job);
    EXPECT_TRUE(job.deviations.empty()) << listed(job);
}

// The job ended as outcome says, and among what it reports is a deviation
// in phase that contains text.
void expectEndWithDeviation(const SimJobResult& job, SimJobResult::Outcome outcome, std::string_view phase,
                            std::string_view text)
{
    EXPECT_EQ(job.outcome, outcome) << listed(job);
    EXPECT_TRUE(hasDeviation(job, phase, text)) << listed(job);
}

// Runs a simulated board and a scripted host against each other. A test may prepare the flash
// file, then calls startBoard, plays the host's part and takes the board's verdict from nextJob.
// The flash file lives in the temporary directory, so it outlasts a board, and a later board in
// the same test is given the same file.
class SimBoardTest : public ::testing::Test
{
protected:
    SimOptions boardOptions(std::uint8_t chip = 0, std::uint16_t xtal = 27000)
    {
        SimOptions options;
        options.chipCode = chip;
        options.xtalKHz = xtal;
        options.flashPath = flashPath();
        // The times are short to keep the tests quick, but they depend on each other. Silence is
        // checked for 300 ms, which is fifteen intervals of 20 ms between signs of life, and a
        // test of a slow host pauses for three settle times, 450 ms, well below the host time-out
        // of 3000 ms.
        options.fast = true;
        options.signIntervalMs = 20;
        options.hostTimeoutMs = 3000;
        options.settleMs = 150;
        options.stallMs = 300;
        return options;
    }

    void startBoard(const SimOptions& options)
    {
        // The new board is built before the assignment destroys the old one. A test that starts
        // several on the same flash file therefore stops or resets each of them first.
        m_board = std::make_unique<SimBoard>(options);
        std::string error;
        ASSERT_TRUE(m_board->start(&error)) << error;
        // The host is made after a successful start, from the path that the board then reports. A
        // new host also begins with an empty record of frames.
        m_host = std::make_unique<ScriptedHost>(m_board->devicePath());
    }

    SimJobResult nextJob()
    {
        // When no job comes, the failure is recorded and a default result is returned, so the
        // caller can go on reading fields without checking an optional.
        std::optional<SimJobResult> job = m_board->waitForJob(20s);
        EXPECT_TRUE(job.has_value()) << "the board reported no job";
        return job.value_or(SimJobResult{});
    }

    std::string flashPath() const { return m_dir.filePath(QStringLiteral("flash.bin")).toStdString(); }

    // WriteOnly truncates, so the file becomes exactly 2 MiB of one value. The tests call this
    // before startBoard, so that the board starts on it.
    void fillFlash(std::uint8_t value)
    {
        QFile file(QString::fromStdString(flashPath()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(FlashSize, static_cast<char>(value)));
    }

    void writeFlash(std::uint32_t at, const std::vector<std::uint8_t>& bytes)
    {
        QFile file(QString::fromStdString(flashPath()));
        // ReadWrite keeps the bytes around the written range, where WriteOnly would empty the
        // file. It also creates the file when there is none yet.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(at);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }

    static void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }

    std::vector<std::uint8_t> flashBytes(std::uint32_t at, std::uint32_t length) const
    {
        QFile file(QString::fromStdString(flashPath()));
        // A file that cannot be opened gives an empty vector, so the caller's comparison fails
        // instead of the test crashing. A range beyond the file's end comes back short in the same
        // way.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(at);
        const QByteArray bytes = file.read(length);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }

    // The sections that the tables' erases and downloads work on.
    static BootScript typicalJob(WorkMode mode)
    {
        // The download section of 0x8000 is 32768 bytes, enough for the 20000-byte image that the
        // fault table sends.
        if (mode == WorkMode::Download)
            return JobScript(mode, 0x10000, 0x8000);
        return JobScript(mode, 0x20000, 0x1000);
    }

    // The download after the boot stage, as the tool sends it.
    void sendImage(const std::vector<std::uint8_t>& member)
    {
        // The order is fixed: the board asks with 'D', the host sends the length in three bytes,
        // lowest first, the board answers 'w' with their XOR, and then the member follows. A wrong
        // frame ends this helper before the member is sent.
        ASSERT_EQ(m_host->readFrame(), (Frame{'c', 'D'}));
        const std::vector<std::uint8_t> length = {static_cast<std::uint8_t>(member.size()),
                                                  static_cast<std::uint8_t>(member.size() >> 8),
                                                  static_cast<std::uint8_t>(member.size() >> 16)};
        m_host->write(length);
        ASSERT_EQ(m_host->readFrame(),
                  (Frame{'w', static_cast<std::uint8_t>(length[0] ^ length[1] ^ length[2])}));
        m_host->write(member);
    }

    // Reads frames until 'O' or an error frame (or nothing more comes).
    void readFramesToEnd()
    {
        // A download has 27 frames left once its length is checked: three phases of eight progress
        // frames, plus 'H', 'I' and 'O'. The limit of 64 is beyond that and ends the loop on a
        // board that never finishes. An error frame of any letter ends it too, even if the board
        // goes on.
        for (int i = 0; i < 64; ++i) {
            const std::optional<Frame> frame = m_host->readFrame();
            if (!frame || frame->kind == 'e' || *frame == Frame{'c', 'O'} || *frame == Frame{'c', 'P'})
                return;
        }
    }

    // A job as the tool runs one: the boot stage, the board's frames to the
    // last, and the port closed.
    void playWholeJob(const BootScript& boot)
    {
        // No image is sent here, so this suits jobs that need none, such as an erase. A failed
        // ASSERT returns from this helper only, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(PlayBoot(*m_host, boot));
        readFramesToEnd();
        m_host->close();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SimBoard> m_board;
    std::unique_ptr<ScriptedHost> m_host;
};

// ---------------------------------------------------------------- complete jobs

struct ChipCase
{
    const char* name;
    std::uint8_t chip;
    std::uint16_t xtal;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case's name instead
    // of its raw bytes.
    friend void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }
};

class SimBoardDownload : public SimBoardTest, public ::testing::WithParamInterface<ChipCase>
{
};

TEST_P(SimBoardDownload, WritesTheSectionAndSpeaksTheExactFrameSequence)
{
    const ChipCase chip = GetParam();
    fillFlash(FlashFill);
    startBoard(boardOptions(chip.chip, chip.xtal));
    const std::uint32_t start = 0x10000;
    const std::uint32_t size = 0x8000;
    // 20000 bytes leave 12768 of the section's 32768 unused, and those must read 0xFF after the
    // job.
    const std::vector<std::uint8_t> image = pattern(20000);

    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Download, start, size, chip.chip, chip.xtal)));
    sendImage(GzipMember(image));
    readFramesToEnd();
    m_host->close();

    const SimJobResult job = nextJob();
    EXPECT_TRUE(job.clean()) << listed(job);
    EXPECT_EQ(job.mode(), SimMode::Download);
    EXPECT_EQ(std::uint32_t(job.params.sectionStart), start);
    EXPECT_EQ(std::uint32_t(job.params.sectionSize), size);

    // This second member may carry a later time than the one sent, but the time field has a fixed
    // width, so the length and the check byte are the same.
    const std::vector<std::uint8_t> member = GzipMember(image);
    const std::uint8_t dataCheck =
        static_cast<std::uint8_t>(member.size() ^ (member.size() >> 8) ^ (member.size() >> 16));
    // A download shows three progress phases: one after the length check, one after 'H' and one
    // after 'I'. The whole record is compared, so an extra, missing or reordered frame fails.
    std::vector<Frame> expected = bootFrames(dramCheckOf(chip.chip));
    append(expected, {{'c', 'D'}, {'w', dataCheck}});
    append(expected, ProgressFrames());
    append(expected, {{'c', 'H'}});
    append(expected, ProgressFrames());
    append(expected, {{'c', 'I'}});
    append(expected, ProgressFrames());
    append(expected, {{'c', 'O'}});
    EXPECT_EQ(m_host->frames(), expected);

    EXPECT_EQ(flashBytes(start, image.size()), image);
    EXPECT_EQ(flashBytes(start + image.size(), size - image.size()),
              std::vector<std::uint8_t>(size - image.size(), 0xFF));
    // Sixteen bytes on either side of the section still hold the fill value, so neither the erase
    // nor the write crossed its borders.
    EXPECT_EQ(flashBytes(start - 16, 16), std::vector<std::uint8_t>(16, FlashFill));
    EXPECT_EQ(flashBytes(start + size, 16), std::vector<std::uint8_t>(16, FlashFill));
}

// The codes lie below 32, from 32 to 63, and from 64 up, because PlayBoot changes the sync byte at
// 32 and the record's encoding at 64. The names become parts of test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Families, SimBoardDownload,
                         ::testing::Values(ChipCase{"TQ207V_27MHz", 0, 27000},
                                           ChipCase{"TQ433_13500kHz", 33, 13500},
                                           ChipCase{"TQ432_16MHz", 32, 16000},
                                           ChipCase{"TQ664_8MHz", 64, 8000},
                                           ChipCase{"TQ667_4MHz", 67, 4000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimBoardTest, EraseLeavesTheSectionErasedAndTheRestAlone)
{
    fillFlash(FlashFill);
    startBoard(boardOptions());
    ASSERT_NO_FATAL_FAILURE(playWholeJob(JobScript(WorkMode::Erase, 0x20000, 0x10000)));

    const SimJobResult job = nextJob();
    EXPECT_TRUE(job.clean()) << listed(job);
    EXPECT_EQ(job.mode(), SimMode::Erase);
    // An erase has no 'D' and 'w' exchange and no progress before 'H', so two progress phases
    // remain.
    std::vector<Frame> expected = bootFrames(dramCheckOf(0));
    append(expected, {{'c', 'H'}});
    append(expected, ProgressFrames());
    append(expected, {{'c', 'I'}});
    append(expected, ProgressFrames());
    append(expected, {{'c', 'O'}});
    EXPECT_EQ(m_host->frames(), expected);
    EXPECT_EQ(flashBytes(0x20000, 0x10000), std::vector<std::uint8_t>(0x10000, 0xFF));
    EXPECT_EQ(flashBytes(0x1FFF0, 16), std::vector<std::uint8_t>(16, FlashFill));
    EXPECT_EQ(flashBytes(0x30000, 16), std::vector<std::uint8_t>(16, FlashFill));
}

TEST_F(SimBoardTest, EraseKeepsTheProtectedRange)
{
    fillFlash(FlashFill);
    startBoard(boardOptions());
    BootScript boot = JobScript(WorkMode::Erase, 0x20000, 0x10000);
    // The protected 4 KiB lie inside the section, from 0x24000 to 0x24FFF. The erase has to work
    // up to them and continue at 0x25000, which the checks on both sides show.
    boot.params.protectedStart = 0x24000;
    boot.params.protectedLen = 0x1000;
    ASSERT_TRUE(PlayBoot(*m_host, boot));
    readFramesToEnd();

    EXPECT_TRUE(nextJob().clean());
    EXPECT_EQ(flashBytes(0x23FF0, 16), std::vector<std::uint8_t>(16, 0xFF));
    EXPECT_EQ(flashBytes(0x24000, 0x1000), std::vector<std::uint8_t>(0x1000, FlashFill));
    EXPECT_EQ(flashBytes(0x25000, 16), std::vector<std::uint8_t>(16, 0xFF));
}

TEST_F(SimBoardTest, DumpStreamsTheSectionExactly)
{
    const std::vector<std::uint8_t> section = pattern(0x9000, 5);
    fillFlash(FlashFill);
    writeFlash(0x40000, section);
    startBoard(boardOptions());
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Dump, 0x40000, section.size())));

    // Ten frames come between the boot stage and the data: 'F', eight progress frames and 'G'. The
    // other dump tests skip them with a loop of ten.
    ASSERT_EQ(m_host->readFrame(), (Frame{'c', 'F'}));
    for (const Frame& progress : ProgressFrames())
        ASSERT_EQ(m_host->readFrame(), progress);
    ASSERT_EQ(m_host->readFrame(), (Frame{'c', 'G'}));
    m_host->write(0xFE); // the tool answers with the first byte of the arrival that held 'G'
    EXPECT_EQ(m_host->read(section.size()), section);
    // The host closes the dump by sending the section's last byte back; another value is reported
    // as a deviation.
    m_host->write(section.back());

    const SimJobResult job = nextJob();
    EXPECT_TRUE(job.clean()) << listed(job);
    EXPECT_EQ(job.mode(), SimMode::Dump);
}

TEST_F(SimBoardTest, ReturnsToTheBootRomForTheNextJob)
{
    startBoard(boardOptions());
    for (int job = 1; job <= 2; ++job) {
        // The same board and host serve both jobs. playWholeJob closes the port, and PlayBoot
        // opens it again for the next round.
        ASSERT_NO_FATAL_FAILURE(playWholeJob(JobScript(WorkMode::Erase, 0x1000 * job, 0x1000)));
        const SimJobResult result = nextJob();
        EXPECT_EQ(result.jobNumber, job);
        EXPECT_TRUE(result.clean()) << listed(result);
    }
}

TEST_F(SimBoardTest, ABoardThatWaitsForItsResetStaysSilentUntilPressed)
{
    SimOptions options = boardOptions();
    options.waitForReset = true;
    startBoard(options);
    ASSERT_NO_FATAL_FAILURE(playWholeJob(JobScript(WorkMode::Erase, 0x1000, 0x1000)));
    EXPECT_TRUE(nextJob().clean());

    ASSERT_TRUE(m_host->open(115200));
    // A board in its boot ROM would send a sign of life every 20 ms, so 300 ms without a byte
    // shows that it is waiting.
    EXPECT_TRUE(m_host->readUntilQuiet(300).empty()) << "no sign of life before the reset";
    m_board->pressReset();
    EXPECT_FALSE(m_host->readArrival(16, 5000).empty()) << "the boot ROM speaks again";
    m_host->close();
}

// The next board of a station: silent while the operator swaps it in, then
// its boot ROM speaks by itself, as the board's next job.
TEST_F(SimBoardTest, ABoardThatRestartsAfterAPauseIsTheNextJob)
{
    SimOptions options = boardOptions();
    // The pause has to be longer than the 300 ms of silence checked below, or the board would
    // speak during that check. Change the two together.
    options.restartAfterMs = 600;
    startBoard(options);
    ASSERT_NO_FATAL_FAILURE(playWholeJob(JobScript(WorkMode::Erase, 0x1000, 0x1000)));
    EXPECT_TRUE(nextJob().clean());

    ASSERT_TRUE(m_host->open(115200));
    EXPECT_TRUE(m_host->readUntilQuiet(300).empty()) << "silent while the board is swapped";
    EXPECT_FALSE(m_host->readArrival(16, 5000).empty()) << "the next board's boot ROM speaks";
    // The host has only listened so far. Closing the port here must not count as a job, since the
    // one that follows is expected to be number 2.
    m_host->close();
    ASSERT_NO_FATAL_FAILURE(playWholeJob(JobScript(WorkMode::Erase, 0x2000, 0x1000)));
    const SimJobResult next = nextJob();
    EXPECT_EQ(next.jobNumber, 2);
    EXPECT_TRUE(next.clean()) << listed(next);
}

TEST_F(SimBoardTest, CapturedHeaderIsAcceptedForChipZeroAtTheBootSection)
{
    startBoard(boardOptions());
    BootScript boot = JobScript(WorkMode::Erase, 0x30000, 0x1000);
    // JobScript leaves the header all zero; this one holds other bytes and still has to pass. At
    // the same section the header 1 2 3 4 5 6 7 8 is reported, as a later test shows.
    boot.header = {'Q', 'V', 'B', 'N', 1, 2, 3, 4};
    ASSERT_TRUE(PlayBoot(*m_host, boot));
    readFramesToEnd();
    const SimJobResult job = nextJob();
    EXPECT_TRUE(job.clean()) << listed(job);
}

// ---------------------------------------------------------------- deviations

struct DeviationCase
{
    const char* name;
    std::uint8_t chip;
    std::uint16_t xtal;
    // This changes one thing in a script that is otherwise right for the board, so the deviation
    // can be traced to it.
    std::function<void(BootScript&)> spoil;
    const char* phase;
    const char* text;
    // Completed means that the board reports the deviation and still runs the job; Aborted means
    // that it gives up.
    SimJobResult::Outcome outcome;
    friend void PrintTo(const DeviationCase& c, std::ostream* os) { *os << c.name; }
};

class SimBoardDeviation : public SimBoardTest, public ::testing::WithParamInterface<DeviationCase>
{
};

TEST_P(SimBoardDeviation, IsReported)
{
    const DeviationCase& c = GetParam();
    startBoard(boardOptions(c.chip, c.xtal));
    BootScript boot = JobScript(WorkMode::Erase, 0x20000, 0x1000, c.chip, c.xtal);
    c.spoil(boot);
    // The result is not checked, because a board that aborts stops answering and PlayBoot then
    // fails as expected. The verdict comes from the board's own report.
    PlayBoot(*m_host, boot);
    readFramesToEnd();
    m_host->close();

    expectEndWithDeviation(nextJob(), c.outcome, c.phase, c.text);
}

// The edit runs on the finished block of 2048 bytes, so the offset counts from the block's start
// and the record begins at 2016. A script holds one edit, so a second call replaces the first.
void setByte(BootScript& boot, std::size_t offset, std::uint8_t value)
{
    boot.editBlock = [offset, value](std::vector<std::uint8_t>& block) { block[offset] = value; };
}

using Outcome = SimJobResult::Outcome;

// A pseudo-terminal carries bytes unharmed at any speed setting, so the wrong speeds are reported
// but the jobs complete. Offset 100 lies in the image and aborts the job, while 2000 lies in the
// gap before the record and does not. Setting chipCode changes image and record together, as
// FirstStageBlock takes both from it. The section at 0x1FF800 with 0x1000 bytes ends at 0x200800,
// 2 KiB past the flash.
INSTANTIATE_TEST_SUITE_P(
    Host, SimBoardDeviation,
    ::testing::Values(
        DeviationCase{"WrongBootSpeed", 0, 27000, [](BootScript& b) { b.bootBaud = 57600; }, "sync",
                      "runs at 57600 baud, the board's at 115200", Outcome::Completed},
        DeviationCase{"NoSpeedSwitchAtA", 5, 13500, [](BootScript& b) { b.runBaud = 57600; }, "run",
                      "runs at 57600 baud, the board's at 115200", Outcome::Completed},
        DeviationCase{"WrongAnnouncementWord", 33, 27000,
                      [](BootScript& b) {
                          // This is the word that PlayBoot sends to Family64, given here to chip
                          // 33.
                          b.announcement = std::vector<std::uint8_t>{0x00, 0x02, 0x00, 0x00};
                      },
                      "block", "announcement word is 00 02 00 00", Outcome::Aborted},
        DeviationCase{"AnnouncementForFamily0", 0, 27000,
                      [](BootScript& b) {
                          b.announcement = std::vector<std::uint8_t>{0x00, 0x00, 0x02, 0x00};
                      },
                      "block", "does not take", Outcome::Aborted},
        DeviationCase{"WrongFirstStageImage", 0, 27000, [](BootScript& b) { setByte(b, 100, 0x00); }, "block",
                      "first difference at offset 100", Outcome::Aborted},
        DeviationCase{"GarbageBeforeTheRecord", 0, 27000, [](BootScript& b) { setByte(b, 2000, 0x01); },
                      "block", "at offset 2000", Outcome::Completed},
        DeviationCase{"ReservedRecordByte", 0, 27000, [](BootScript& b) { b.params.reserved16 = 3; }, "block",
                      "reserved byte 16", Outcome::Completed},
        DeviationCase{"MemorySizeOutOfRange", 0, 27000, [](BootScript& b) { b.params.memSize = 4; }, "block",
                      "memory size is 4", Outcome::Completed},
        DeviationCase{"FlashInterfaceOfAnotherBoard", 0, 27000, [](BootScript& b) { b.params.flashIf = 1; },
                      "block", "flash interface is 1 (SPI Flash), the board's is 0 (Parallel Flash)",
                      Outcome::Completed},
        DeviationCase{"MemoryTypeOfAnotherBoard", 0, 27000, [](BootScript& b) { b.params.memType = 1; },
                      "block", "memory type is 1 (DDRAM), the board's is 0 (SDRAM)", Outcome::Completed},
        DeviationCase{"SdramModeOfAnotherBoard", 0, 27000, [](BootScript& b) { b.params.sdramMode = 1; },
                      "block", "SDRAM mode is 1 (burst), the board's is 0 (full-page)", Outcome::Completed},
        DeviationCase{"RecordAndImageForAnotherChip", 4, 27000, [](BootScript& b) { b.params.chipCode = 5; },
                      "block", "the record names TQ205", Outcome::Aborted},
        DeviationCase{"CrystalOfAnotherBoard", 0, 27000, [](BootScript& b) { b.params.xtalKHz = 13500; },
                      "block", "13500 kHz", Outcome::Completed},
        DeviationCase{"LittleEndianRecordForFamily0", 0, 27000,
                      [](BootScript& b) {
                          b.editBlock = [](std::vector<std::uint8_t>& block) {
                              // The crystal sits at bytes 2 and 3 of the record, which is 2018 and
                              // 2019 in the block. 27000 is 0x6978; swapped it reads 0x7869, the
                              // 30825 of the expected text.
                              std::swap(block[2018], block[2019]);
                          };
                      },
                      "block", "crystal of 30825 kHz", Outcome::Completed},
        DeviationCase{"SectionOutsideTheFlash", 0, 27000,
                      [](BootScript& b) { b.params.sectionStart = 0x1FF800; }, "block",
                      "outside the board's flash", Outcome::Aborted},
        DeviationCase{"WorkModeOutOfRange", 0, 27000, [](BootScript& b) { b.params.workMode = 3; }, "block",
                      "work mode is 3", Outcome::Aborted},
        DeviationCase{"WrongCheckByte", 0, 27000, [](BootScript& b) { b.checkByte = 0x00; }, "run",
                      "check byte is 0x00, not 0x4B", Outcome::Aborted},
        DeviationCase{"HeaderForAnotherSection", 5, 27000,
                      [](BootScript& b) { b.header = {1, 0, 0, 0, 0, 0, 0, 0}; }, "header",
                      "image header is 01 00", Outcome::Completed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimBoardTest, WrongSyncByteIsReported)
{
    startBoard(boardOptions(0));
    ASSERT_TRUE(m_host->open(115200));
    // The host waits for a sign of life first. A byte sent before that would be reported for
    // coming too early, not for its value.
    ASSERT_FALSE(m_host->readArrival(8).empty());
    m_host->write(0x59);
    expectEndWithDeviation(nextJob(), Outcome::Aborted, "sync", "waits for the sync byte 0x18");
}

TEST_F(SimBoardTest, RecordForAnotherChipWithTheSameImageIsReportedButRuns)
{
    // Codes 0 and 7 share one first-stage image, so only the record tells them apart.
    startBoard(boardOptions(0));
    BootScript boot = JobScript(WorkMode::Erase, 0x20000, 0x1000);
    // FirstStageBlock picks the image by this code as well. With codes 4 and 5 the same change
    // aborts the job in the table above; here it completes.
    boot.params.chipCode = 7;
    ASSERT_TRUE(PlayBoot(*m_host, boot));
    readFramesToEnd();
    expectEndWithDeviation(nextJob(), Outcome::Completed, "block", "the record names TQ207 (code 7)");
}

TEST_F(SimBoardTest, HostThatStopsSendingIsReportedAfterTheTimeOut)
{
    SimOptions options = boardOptions();
    // The shorter time-out makes the board give up after 300 ms instead of 3 seconds.
    options.hostTimeoutMs = 300;
    startBoard(options);
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Erase, 0x20000, 0x1000), BootStep::Sync));
    std::vector<std::uint8_t> block = FirstStageBlock(JobScript(WorkMode::Erase, 0x20000, 0x1000).params);
    // Chip 0 gets no announcement, so these 1000 bytes are the first thing after the sync, and
    // 1048 stay missing.
    block.resize(1000);
    m_host->write(block);
    expectEndWithDeviation(nextJob(), Outcome::Aborted, "block",
                           "1000 of the 2048 bytes of the first-stage block");
}

TEST_F(SimBoardTest, MissingSyncAnswerToXIsReported)
{
    startBoard(boardOptions(64, 27000));
    BootScript boot = JobScript(WorkMode::Erase, 0x20000, 0x1000, 64);
    ASSERT_TRUE(m_host->open(115200));
    // Answer the sign of life, then send the block straight after 'X'.
    ASSERT_TRUE(m_host->readByte().has_value());
    m_host->write(0x59);
    // Signs of life that come before the 'X' are skipped without an answer. A read that times out
    // also differs from 'X' and counts towards the limit of 20.
    for (int signs = 0; m_host->readByte() != std::optional<std::uint8_t>('X'); ++signs)
        ASSERT_LT(signs, 20) << "no 'X'";
    m_host->write({0x00, 0x02, 0x00, 0x00});
    m_host->write(FirstStageBlock(boot.params));
    ASSERT_EQ(m_host->readFrame(), (Frame{'c', 'B'}));
    // The job is left after 'B', and stopping the board ends it at once. The outcome therefore
    // says nothing about the host, and just the deviation is checked.
    m_board->stop();
    const SimJobResult job = nextJob();
    EXPECT_TRUE(hasDeviation(job, "block", "no sync byte answered the 'X'")) << listed(job);
}

TEST_F(SimBoardTest, BytesAfterTheJobAreReported)
{
    startBoard(boardOptions());
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Erase, 0x20000, 0x1000)));
    readFramesToEnd();
    // The port is still open and the job's last frame has been read, so these bytes belong to no
    // step of the protocol.
    m_host->write({1, 2, 3});
    expectEndWithDeviation(nextJob(), Outcome::Completed, "end", "3 bytes after the end of the job");
}

TEST_F(SimBoardTest, UnaskedBytesBeforeAFrameAreReported)
{
    startBoard(boardOptions());
    BootScript boot = JobScript(WorkMode::Erase, 0x20000, 0x1000);
    boot.editBlock = [](std::vector<std::uint8_t>& block) { block.push_back(0x42); }; // one byte too many
    // The result is ignored: what counts is that the board notices the 2049th byte, which it did
    // not wait for, at its next step.
    PlayBoot(*m_host, boot);
    readFramesToEnd();
    const SimJobResult job = nextJob();
    EXPECT_TRUE(hasDeviation(job, "dram-length", "1 bytes that the board did not ask for")) << listed(job);
}

TEST_F(SimBoardTest, ExtraByteInTheDumpHandshakeIsReported)
{
    startBoard(boardOptions());
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Dump, 0x40000, 0x100)));
    for (int i = 0; i < 10; ++i)
        m_host->readFrame();
    // The second 0xFE arrives while the board is still sending, so it is taken as an answer that
    // came before the last byte. Other deviations may be listed as well, and the check looks for
    // this one alone.
    m_host->write({0xFE, 0xFE}); // one start byte too many
    m_host->read(0x100);
    m_host->write(0x00);
    const SimJobResult job = nextJob();
    EXPECT_TRUE(hasDeviation(job, "dump", "before the dump's last byte")) << listed(job);
}

TEST_F(SimBoardTest, HostClosingItsPortEndsTheJobWithoutBlame)
{
    startBoard(boardOptions());
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Download, 0x10000, 0x8000)));
    // Reading 'D' first makes sure that the board is waiting for the length when the port closes,
    // which the last phase below depends on.
    ASSERT_EQ(m_host->readFrame(), (Frame{'c', 'D'}));
    m_host->close(); // the operator cancels
    const SimJobResult job = nextJob();
    expectEndWithoutBlame(job, Outcome::HostClosed);
    EXPECT_EQ(job.lastPhase, SimPhase::DataLength);
}

// The speed switch is the host's to take as long as it needs: a host that a
// loaded machine keeps from reopening its port for longer than the board's
// settle time has not cancelled the job.
TEST_F(SimBoardTest, AHostSlowToReopenAtTheSpeedSwitchHasNotCancelled)
{
    const SimOptions options = boardOptions();
    startBoard(options);
    BootScript boot = JobScript(WorkMode::Erase, 0x20000, 0x10000);
    // Three settle times are 450 ms: longer than the board waits before it takes a closed port for
    // a cancel elsewhere, yet far below the host time-out.
    boot.reopenDelayMs = 3 * options.settleMs;
    ASSERT_NO_FATAL_FAILURE(playWholeJob(boot));
    const SimJobResult job = nextJob();
    EXPECT_TRUE(job.clean()) << listed(job);
}

TEST_F(SimBoardTest, HostCancellingADumpEndsItWhileTheBoardStreams)
{
    startBoard(boardOptions());
    // The section is 1 MiB and the host takes 10240 bytes of it. The rest is far more than a
    // terminal buffers, so the board is still sending when the port closes.
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Dump, 0, 0x100000)));
    for (int i = 0; i < 10; ++i)
        m_host->readFrame();
    m_host->write(0xFE);
    EXPECT_EQ(m_host->read(10240).size(), 10240u);
    m_host->close();
    const SimJobResult job = nextJob();
    expectEndWithoutBlame(job, Outcome::HostClosed);
    EXPECT_EQ(job.lastPhase, SimPhase::Dump);
}

// ---------------------------------------------------------------- the compressed image

TEST_F(SimBoardTest, BadGzipMemberIsAnsweredWithN)
{
    startBoard(boardOptions());
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Download, 0x10000, 0x8000)));
    std::vector<std::uint8_t> member = GzipMember(pattern(5000));
    // A gzip member ends with four bytes of CRC and four of length, so the sixth byte from the end
    // belongs to the CRC. One flipped bit spoils the check and leaves the compressed data intact.
    member[member.size() - 6] ^= 0x01; // the trailer's CRC
    sendImage(member);
    readFramesToEnd();

    ASSERT_FALSE(m_host->frames().empty());
    EXPECT_EQ(m_host->frames().back(), (Frame{'e', 'N'}));
    expectEndWithDeviation(nextJob(), Outcome::BoardError, "decompress", "CRC");
}

TEST_F(SimBoardTest, RecordMustDescribeTheBoardAsItIsBuilt)
{
    // None of the four values is the zero that a fresh record carries, so the second job below
    // differs from the board in all of them. The same board runs both jobs.
    SimOptions options = boardOptions();
    options.flashIf = 2;
    options.memType = 1;
    options.memSize = 3;
    options.sdramMode = 1;
    startBoard(options);

    BootScript boot = JobScript(WorkMode::Erase, 0x20000, 0x1000);
    boot.params.flashIf = 2;
    boot.params.memType = 1;
    boot.params.memSize = 3;
    boot.params.sdramMode = 1;
    ASSERT_NO_FATAL_FAILURE(playWholeJob(boot));
    const SimJobResult matching = nextJob();
    EXPECT_TRUE(matching.clean()) << listed(matching);
    EXPECT_EQ(matching.params.flashIf, 2);
    EXPECT_EQ(matching.params.memSize, 3);

    // The options lists' first entries: every option differs.
    ASSERT_NO_FATAL_FAILURE(playWholeJob(JobScript(WorkMode::Erase, 0x20000, 0x1000)));
    const SimJobResult defaults = nextJob();
    // The whole list is compared, which fixes the wording, the order and the absence of further
    // entries.
    EXPECT_EQ(defaults.deviations,
              (std::vector<std::string>{
                  "block: the record's flash interface is 0 (Parallel Flash), the board's is 2 (Nand Flash)",
                  "block: the record's memory type is 0 (SDRAM), the board's is 1 (DDRAM)",
                  "block: the record's memory size is 0 (64Mbit), the board's is 3 (512Mbit)",
                  "block: the record's SDRAM mode is 0 (full-page), the board's is 1 (burst)"}));
}

TEST_F(SimBoardTest, BytesThatAnswerGAndTheLastDumpByteMustOpenAnArrival)
{
    struct Case
    {
        std::uint8_t start;   // answers 'G'
        std::uint8_t closing; // answers the section's last byte
        const char* deviation;
    };
    // The board accepts as the start byte either 0xFE, the first byte of a whole 'G' frame, or
    // 'c', the first byte that is left when the frame came in two parts. The closing byte must be
    // the section's last one, here the fill value.
    const Case cases[] = {
        {0xFE, FlashFill, nullptr},
        {'c', FlashFill, nullptr}, // the 'G' frame came split after its first byte
        {0x00, FlashFill, "dump: the host answered 'G' with 0x00"},
        {0xFE, 0x00, "dump: the host answered the dump's last byte with 0x00"},
    };
    fillFlash(FlashFill);
    startBoard(boardOptions());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.start) << " " << int(c.closing));
        ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Dump, 0x40000, 0x100)));
        for (int i = 0; i < 10; ++i)
            m_host->readFrame();
        ASSERT_EQ(m_host->frames().back(), (Frame{'c', 'G'}));
        m_host->write(c.start);
        // The whole section is read before the closing byte goes out, because a byte sent earlier
        // is a deviation of its own.
        EXPECT_EQ(m_host->read(0x100), std::vector<std::uint8_t>(0x100, FlashFill));
        m_host->write(c.closing);
        m_host->close();
        const SimJobResult job = nextJob();
        EXPECT_EQ(job.outcome, Outcome::Completed);
        expectOnlyDeviation(job, c.deviation);
    }
}

TEST_F(SimBoardTest, ImageHeaderOfChipZeroAtTheBootSectionIsTheOperatorsFile)
{
    const std::vector<std::uint8_t> file = {'Q', 'V', 'H', 'D', 0x10, 0x20, 0x30, 0x40, 0x55, 0x66};
    const std::string imageFile = m_dir.filePath(QStringLiteral("operator.bin")).toStdString();
    writeFile(imageFile, file);
    // These are the first eight of the file's ten bytes, the length of an image header.
    const std::array<std::uint8_t, 8> fromFile = {'Q', 'V', 'H', 'D', 0x10, 0x20, 0x30, 0x40};
    struct Case
    {
        WorkMode mode;
        std::array<std::uint8_t, 8> header;
        const char* deviation;
    };
    // A download to this section must carry the start of the operator's file. An erase may carry
    // either zeros or that start, but nothing else. In the expected text, 51 56 48 44 is "QVHD" in
    // hex.
    const Case cases[] = {
        {WorkMode::Download, fromFile, nullptr},
        {WorkMode::Download,
         {},
         "header: the image header is 00 00 00 00 00 00 00 00; the operator's file starts "
         "with 51 56 48 44 10 20 30 40"},
        {WorkMode::Erase, {}, nullptr},
        {WorkMode::Erase, fromFile, nullptr},
        {WorkMode::Erase, {1, 2, 3, 4, 5, 6, 7, 8}, "header: the image header is 01 02 03 04"},
    };
    SimOptions options = boardOptions();
    options.imageFile = imageFile;
    startBoard(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << int(c.header[0]));
        BootScript boot = JobScript(c.mode, 0x30000, 0x8000);
        boot.header = c.header;
        ASSERT_TRUE(PlayBoot(*m_host, boot));
        // These bytes are not the operator's file, so the member counts as a cut, and its default
        // time of now fits that. The one deviation left to expect is then about the header.
        if (c.mode == WorkMode::Download)
            sendImage(GzipMember(pattern(3000)));
        readFramesToEnd();
        m_host->close();
        const SimJobResult job = nextJob();
        EXPECT_EQ(job.outcome, Outcome::Completed);
        expectOnlyDeviation(job, c.deviation);
    }
}

TEST_F(SimBoardTest, GzipTimeIsTheFilesTimeForACopyAndOneOfTheJobForACut)
{
    const std::string imageFile = m_dir.filePath(QStringLiteral("operator.bin")).toStdString();
    writeFile(imageFile, pattern(3000));
    // The first entry sets the access time and the second the modification time. They differ, so a
    // board that used the wrong one would be noticed.
    const timespec times[2] = {{1234567000, 0}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, imageFile.c_str(), times, 0), 0);
    // The time is taken once, before the jobs, so it is already past when the board checks it. An
    // hour is added for the case that has to lie in the future.
    const std::uint32_t now = static_cast<std::uint32_t>(std::time(nullptr));
    struct Case
    {
        bool boardKnowsTheFile;
        bool copiedWhole; // else a cut: other bytes than the file's
        std::uint32_t mtime;
        const char* deviation;
    };
    const Case cases[] = {
        {true, true, 1234567890, nullptr},
        {true, true, now, "the image is the operator's file copied whole, whose time is 1234567890"},
        {true, false, now, nullptr},
        {true, false, 1234567890, "the image is a section cut out of the operator's file"},
        {true, true, 0, "decompress: the compressed image's header carries the time 0;"},
        {true, true, now + 3600, "which lies in the future"},
        {false, true, 1000000000, nullptr}, // any past time, when the board does not know the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.boardKnowsTheFile << " " << c.copiedWhole << " " << c.mtime);
        SimOptions options = boardOptions();
        if (c.boardKnowsTheFile)
            options.imageFile = imageFile;
        // The options differ between cases, so each one gets its own board, which is destroyed at
        // the end of the round before the next starts on the same flash file.
        startBoard(options);
        ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Download, 0x10000, 0x8000)));
        // pattern(3000) equals the file's contents and counts as a whole copy; 2000 bytes with
        // seed 2 match no such copy and count as a cut.
        sendImage(GzipMember(c.copiedWhole ? pattern(3000) : pattern(2000, 2), {.mtime = c.mtime}));
        readFramesToEnd();
        m_host->close();
        const SimJobResult job = nextJob();
        EXPECT_EQ(job.outcome, Outcome::Completed);
        expectOnlyDeviation(job, c.deviation);
        m_board.reset();
    }
}

TEST_F(SimBoardTest, UndocumentedGzipFormIsReportedButWritten)
{
    startBoard(boardOptions());
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Download, 0x10000, 0x8000)));
    std::vector<std::uint8_t> member = GzipMember(pattern(5000));
    // Byte 9 of a gzip header names the operating system, and GzipMember writes 0x0B there. The
    // member has no header CRC by default, so the changed byte breaks nothing else.
    member[9] = 0x03; // OS byte of a Unix system
    sendImage(member);
    readFramesToEnd();

    expectEndWithDeviation(nextJob(), Outcome::Completed, "decompress", "the OS byte is 0x03");
    EXPECT_EQ(flashBytes(0x10000, 5000), pattern(5000));
}

TEST_F(SimBoardTest, ImageLargerThanTheSectionIsReportedAndCut)
{
    fillFlash(FlashFill);
    startBoard(boardOptions());
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Download, 0x10000, 0x1000)));
    // The image has 6144 bytes for a section of 4096. The first 4096 are written and the other
    // 2048 must not reach the flash behind the section.
    const std::vector<std::uint8_t> image = pattern(0x1800);
    sendImage(GzipMember(image));
    readFramesToEnd();

    expectEndWithDeviation(nextJob(), Outcome::Completed, "decompress", "more than the section's 4096");
    EXPECT_EQ(flashBytes(0x10000, 0x1000), std::vector<std::uint8_t>(image.begin(), image.begin() + 0x1000));
    EXPECT_EQ(flashBytes(0x11000, 16), std::vector<std::uint8_t>(16, FlashFill));
}

TEST_F(SimBoardTest, ImageThatDoesNotFitTheMemoryIsAnsweredWithK)
{
    SimOptions options = boardOptions();
    // With the usual 2 MiB flash the section of 8 MiB would already be refused in the block phase,
    // and the job would not get as far as the memory check.
    options.flashSize = 16 * 1024 * 1024;
    startBoard(options);
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Download, 0, 0x800000)));
    // 8 MiB of zeros fills a 64 Mbit board's memory once the DRAM program has its share.
    sendImage(GzipMember(std::vector<std::uint8_t>(0x800000, 0)));
    readFramesToEnd();

    EXPECT_EQ(m_host->frames().back(), (Frame{'e', 'K'}));
    // The host sent a proper image for its section, so the error is the board's answer and no
    // deviation is listed.
    expectEndWithoutBlame(nextJob(), Outcome::BoardError);
}

// ---------------------------------------------------------------- faults

class SimBoardFault : public SimBoardTest
{
protected:
    // The text form can hold a fault, its values, a phase after '@' and a job number after '#', as
    // in "error:M@erase" or "reject#1". The parsed fault is the only difference from a plain
    // board.
    void startWithFault(const char* spec, std::uint8_t chip = 0)
    {
        SimOptions options = boardOptions(chip);
        std::string error;
        const std::optional<SimFault> fault = ParseSimFault(spec, &error);
        ASSERT_TRUE(fault) << error;
        options.faults.push_back(*fault);
        startBoard(options);
    }
};

TEST_F(SimBoardFault, SilentBoardSendsNothing)
{
    startWithFault("silent");
    ASSERT_TRUE(m_host->open(115200));
    EXPECT_TRUE(m_host->readUntilQuiet(300).empty());
    // Opening the port and listening is not a job, so none is reported. The wait is short because
    // none is expected.
    EXPECT_FALSE(m_board->waitForJob(10ms).has_value());
}

TEST_F(SimBoardFault, SilentBoardReportsAHostThatSpeaksFirst)
{
    startWithFault("silent");
    ASSERT_TRUE(m_host->open(115200));
    m_host->write(0x18);
    // The pause lets the board take in the byte before stop ends the job; the report is read after
    // that.
    std::this_thread::sleep_for(100ms);
    m_board->stop();
    const SimJobResult job = nextJob();
    EXPECT_TRUE(hasDeviation(job, "sync", "a board that has not said anything")) << listed(job);
}

TEST_F(SimBoardFault, NoXKeepsSendingSignsOfLife)
{
    startWithFault("no-x");
    ASSERT_TRUE(m_host->open(115200));
    for (int i = 0; i < 5; ++i) {
        const std::vector<std::uint8_t> arrival = m_host->readArrival(8);
        ASSERT_FALSE(arrival.empty());
        // Five arrivals are each answered with the right sync byte, and 'X' still must not come.
        EXPECT_EQ(std::count(arrival.begin(), arrival.end(), 'X'), 0);
        m_host->write(0x18);
    }
    // Nothing else would end this job, since the host keeps answering, so the board is stopped and
    // says so in the outcome.
    m_board->stop();
    expectEndWithoutBlame(nextJob(), Outcome::Stopped);
}

// The board asks for a length and answers it with its check: the check of
// the length it was sent, or a wrong one where a fault says so.
struct LengthCheckCase
{
    const char* name;
    const char* fault; // none: a board without faults
    WorkMode mode;
    // This step must end just before the board sends the request: after Block comes 'B', after
    // Header comes 'D'.
    BootStep playUntil;
    Frame request; // the board's frame that asks for the length
    std::vector<std::uint8_t> length;
    Frame check;
    Outcome outcome;
    const char* deviationPhase = nullptr; // none: nothing the host did is reported
    const char* deviationText = nullptr;
    friend void PrintTo(const LengthCheckCase& c, std::ostream* os) { *os << c.name; }
};

class SimBoardLengthCheck : public SimBoardFault, public ::testing::WithParamInterface<LengthCheckCase>
{
};

TEST_P(SimBoardLengthCheck, AnswersTheLength)
{
    const LengthCheckCase& c = GetParam();
    if (c.fault)
        startWithFault(c.fault);
    else
        startBoard(boardOptions());
    ASSERT_TRUE(PlayBoot(*m_host, typicalJob(c.mode), c.playUntil));
    ASSERT_EQ(m_host->readFrame(), c.request);
    m_host->write(c.length);
    EXPECT_EQ(m_host->readFrame(), c.check);

    // The host sends nothing after the check, and that silence is what the wrong-check cases need
    // to end without a deviation.
    const SimJobResult job = nextJob();
    if (c.deviationPhase)
        expectEndWithDeviation(job, c.outcome, c.deviationPhase, c.deviationText);
    else
        expectEndWithoutBlame(job, c.outcome);
}

// The check is the XOR of the length's bytes: A8 ^ 61 ^ 00 = C9. The faulty boards invert it, so
// C9 becomes 36 and 4B becomes B4. The last case has no fault: 00 4A 00 is 18944, not the 19200 of
// this board's DRAM image, and the board answers with the right check of a wrong length.
const LengthCheckCase LengthChecks[] = {
    {.name = "BadVCheckSendsAWrongValueAndExpectsSilence",
     .fault = "bad-v-check",
     .mode = WorkMode::Erase,
     .playUntil = BootStep::Block,
     .request = {'c', 'B'},
     .length = {0x00, 0x4B, 0x00},
     .check = {'v', 0x4B ^ 0xFF},
     .outcome = Outcome::Fault},
    {.name = "BadWCheckSendsAWrongValue",
     .fault = "bad-w-check",
     .mode = WorkMode::Download,
     .playUntil = BootStep::Header,
     .request = {'c', 'D'},
     .length = {0xA8, 0x61, 0x00},
     .check = {'w', 0xC9 ^ 0xFF},
     .outcome = Outcome::Fault},
    {.name = "WrongDramLengthIsReported",
     .fault = nullptr,
     .mode = WorkMode::Erase,
     .playUntil = BootStep::Block,
     .request = {'c', 'B'},
     .length = {0x00, 0x4A, 0x00},
     .check = {'v', 0x4A},
     .outcome = Outcome::Aborted,
     .deviationPhase = "dram-length",
     .deviationText = "length is 18944"},
};

INSTANTIATE_TEST_SUITE_P(Lengths, SimBoardLengthCheck, ::testing::ValuesIn(LengthChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimBoardFault, BadVCheckReportsAHostThatSendsTheImageAnyway)
{
    startWithFault("bad-v-check");
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Erase, 0x20000, 0x1000), BootStep::Block));
    ASSERT_EQ(m_host->readFrame(), (Frame{'c', 'B'}));
    m_host->write({0x00, 0x4B, 0x00});
    m_host->readFrame();
    // 19200 is the length announced above, 0x4B00. The test looks for the number of bytes in the
    // report, so their contents do not matter.
    m_host->write(std::vector<std::uint8_t>(19200, 0));
    const SimJobResult job = nextJob();
    EXPECT_TRUE(hasDeviation(job, "dram-length", "19200 bytes after the board answered")) << listed(job);
}

// Faults that end the job with what the board does right after the boot
// stage (and, for a download, the image): its answer, or silence.
struct FaultEndCase
{
    const char* name;
    const char* fault;
    WorkMode mode;
    // readFrame gives nullopt when nothing arrives, so silence can be compared like any other
    // answer. That costs the whole waitMs, which is why the stalling case sets a shorter one.
    std::optional<Frame> answer; // none: nothing comes
    int waitMs = 5000;           // how long the host waits for it
    friend void PrintTo(const FaultEndCase& c, std::ostream* os) { *os << c.name; }
};

class SimBoardFaultEnd : public SimBoardFault, public ::testing::WithParamInterface<FaultEndCase>
{
};

TEST_P(SimBoardFaultEnd, EndsTheJobWithoutBlame)
{
    const FaultEndCase& c = GetParam();
    startWithFault(c.fault);
    ASSERT_TRUE(PlayBoot(*m_host, typicalJob(c.mode)));
    // The exchange of the length still has to go as usual here, as sendImage checks both of its
    // frames before it sends the member.
    if (c.mode == WorkMode::Download)
        sendImage(GzipMember(pattern(20000)));
    EXPECT_EQ(m_host->readFrame(c.waitMs), c.answer);
    expectEndWithoutBlame(nextJob(), Outcome::Fault);
}

const FaultEndCase FaultEnds[] = {
    {.name = "RejectAnswersTheHeaderWithP",
     .fault = "reject",
     .mode = WorkMode::Erase,
     .answer = Frame{'c', 'P'}},
    {.name = "ErrorDuringTheTransferToleratesTheRestOfTheImage",
     .fault = "error:K",
     .mode = WorkMode::Download,
     .answer = Frame{'e', 'K'}},
    {.name = "StallInTheTransferLeavesTheImageUnanswered",
     .fault = "stall@transfer:300",
     .mode = WorkMode::Download,
     .answer = std::nullopt,
     .waitMs = 1000},
};

INSTANTIATE_TEST_SUITE_P(Faults, SimBoardFaultEnd, ::testing::ValuesIn(FaultEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimBoardFault, ErrorFrameStrikesHalfwayThroughItsPhase)
{
    startWithFault("error:M@erase");
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Erase, 0x20000, 0x1000)));
    readFramesToEnd();
    std::vector<Frame> expected = bootFrames(dramCheckOf(0));
    // Four of the eight progress frames arrive, up to 64 of 128, and then the error takes the
    // place of the fifth. The protocol up to that point is the normal one.
    append(expected, {{'c', 'H'}, {'p', 16}, {'p', 32}, {'p', 48}, {'p', 64}, {'e', 'M'}});
    EXPECT_EQ(m_host->frames(), expected);
    expectEndWithoutBlame(nextJob(), Outcome::Fault);
}

TEST_F(SimBoardFault, UnknownErrorLetterDoesNotEndTheJob)
{
    startWithFault("error:Z@header");
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Erase, 0x20000, 0x1000)));
    // This frame is read by hand because readFramesToEnd stops at any error frame. After it, the
    // board must carry on to 'O' as if nothing had happened.
    EXPECT_EQ(m_host->readFrame(), (Frame{'e', 'Z'}));
    readFramesToEnd();
    EXPECT_EQ(m_host->frames().back(), (Frame{'c', 'O'}));
    EXPECT_TRUE(nextJob().clean());
}

TEST_F(SimBoardFault, StallInTheDumpStopsTheStreamHalfway)
{
    startWithFault("stall@dump:1000");
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Dump, 0x40000, 0x1000)));
    for (int i = 0; i < 10; ++i)
        m_host->readFrame();
    ASSERT_EQ(m_host->frames().back(), (Frame{'c', 'G'}));
    m_host->write(0xFE);
    // Half of 0x1000 bytes is 0x800. The read asks for the whole section and returns the short
    // count once the line has been quiet for 300 ms.
    EXPECT_EQ(m_host->read(0x1000, 300).size(), 0x800u);
    const SimJobResult job = nextJob();
    expectEndWithoutBlame(job, Outcome::Fault);
    EXPECT_EQ(job.detail, "stalled in dump");
}

TEST_F(SimBoardFault, VanishTakesTheDeviceAwayInTheMiddleOfTheJob)
{
    startWithFault("vanish@transfer");
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Download, 0x10000, 0x8000)));
    sendImage(GzipMember(pattern(20000)));
    EXPECT_TRUE(m_host->deviceGone(3000));
    const SimJobResult job = nextJob();
    EXPECT_EQ(job.outcome, Outcome::Vanished);
    // A board that vanished does not return to its boot ROM for another job; it finishes for good.
    EXPECT_TRUE(m_board->waitUntilFinished(20s));
    EXPECT_FALSE(m_board->running());
}

TEST_F(SimBoardFault, VanishWhileTheHostSwitchesSpeedsMakesTheReopenFail)
{
    startWithFault("vanish@run");
    // PlayBoot stops after 'A' with the port open, just before the step in which it would reopen
    // at the new speed. The test takes over that step.
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Erase, 0x20000, 0x1000), BootStep::Dram));
    m_host->close();
    // The board must have finished before the port is opened again, or the open could still find
    // the device and succeed.
    EXPECT_TRUE(m_board->waitUntilFinished(20s));
    EXPECT_FALSE(m_host->open(115200));
}

TEST_F(SimBoardFault, FlipAndDropSpoilTheStreamAsTheSeedSays)
{
    const std::vector<std::uint8_t> section = pattern(0x4000, 9);
    writeFlash(0x40000, section);
    for (const char* spec : {"flip:7:32@dump", "drop:7:32@dump"}) {
        SCOPED_TRACE(spec);
        startWithFault(spec);
        ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Dump, 0x40000, section.size())));
        // Everything up to the quiet line is read raw, without parsing frames; the board is quiet
        // once it waits for the start byte. Only the last four bytes matter here, and the size
        // check guards the step back from the end.
        const std::vector<std::uint8_t> head = m_host->readUntilQuiet(1000);
        ASSERT_GE(head.size(), 4u);
        EXPECT_EQ(std::vector<std::uint8_t>(head.end() - 4, head.end()),
                  (std::vector<std::uint8_t>{0xFE, 'c', 'G', 0xFF}));
        m_host->write(0xFE);
        const std::vector<std::uint8_t> stream = m_host->readUntilQuiet(1000);
        // A flip changes bytes and keeps their number, so the lengths agree and the contents
        // differ. A drop loses bytes, so the stream is shorter.
        if (spec[0] == 'f') {
            ASSERT_EQ(stream.size(), section.size());
            EXPECT_NE(stream, section);
        } else {
            EXPECT_LT(stream.size(), section.size());
        }
        // The next round builds its board on the same flash file while this object still exists,
        // so it is stopped first.
        m_board->stop();
    }
}

TEST_F(SimBoardFault, FaultLimitedToOneJobSparesTheOthers)
{
    startWithFault("reject#1");
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Erase, 0x20000, 0x1000)));
    EXPECT_EQ(m_host->readFrame(), (Frame{'c', 'P'}));
    EXPECT_EQ(nextJob().outcome, Outcome::Fault);

    // The same board goes on to its second job, which "#1" leaves alone. PlayBoot's open closes
    // the port that the first job left open.
    ASSERT_TRUE(PlayBoot(*m_host, JobScript(WorkMode::Erase, 0x20000, 0x1000)));
    readFramesToEnd();
    // The host's record also holds the frames of the first job, so the last frame is checked and
    // not the whole sequence.
    EXPECT_EQ(m_host->frames().back(), (Frame{'c', 'O'}));
    EXPECT_TRUE(nextJob().clean());
}

} // namespace
