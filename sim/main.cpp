// quorvell-sim: a simulated target board on a pseudo-terminal.
#include "platform/portdirectory.h"
#include "sim/simboard.h"
#include "sim/simflash.h"
#include "sim/simprotocol.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr char DefaultFlashFile[] = "quorvell-sim-flash.bin";

// Printed as it stands by --help. The defaults it names are plain text and not taken from the
// code, so a changed default has to be changed here too.
constexpr char Usage[] = R"(Usage: quorvell-sim [options]

A simulated target board on a pseudo-terminal. The first line on standard
output is the device that the host opens as its serial port. The board runs
its boot ROM, first stage and DRAM program as the host expects them, keeps
its flash in a file, and reports on standard error every place where the
host deviates from the protocol, one line each ("deviation: job N: phase:
what"). A summary line per job goes to standard output. A host that closes
its port in the middle of a job (a cancel) ends the job without blame; one
that keeps it open but stops sending is reported after --timeout. After a
job the board returns to its boot ROM, ready for the next one; the boot ROM
sends its signs of life only while a host has the device open.

Options:
  --chip NAME         chip model of the board, a name of the Chip Type list
                      (default TQ207V)
  --xtal FREQ         the board's crystal: 27000, 16000, 13500, 8000 or 4000
                      (kHz), or a text of the Xtal list such as "13.5 MHz";
                      it sets the boot ROM's line speed (default 27000)
  --flash-if VALUE    the board's flash interface: "Parallel Flash", "SPI
                      Flash" or "Nand Flash", or its position 0-2 (default 0)
  --mem-type VALUE    the board's memory: "SDRAM" or "DDRAM", or 0-1
                      (default 0)
  --mem-size VALUE    "64Mbit", "128Mbit", "256Mbit" or "512Mbit", or 0-3
                      (default 0); it also bounds the compressed image
  --sdram-mode VALUE  "full-page" or "burst", or 0-1 (default 0)
                      The record of the first-stage block must describe
                      the board as these options build it.
  --flash FILE        the flash file, created erased (all 0xFF) when missing
                      and kept across runs (default quorvell-sim-flash.bin)
  --flash-size SIZE   size of a new flash file in bytes, decimal or 0x hex,
                      with an optional K or M suffix (default 2M); an
                      existing file keeps its size
  --com N             register the device as COM N in the port directory
                      while the board runs, so the tool can pick it by name;
                      a board that is killed leaves a registration that the
                      port directory ignores and removes
  --fast              move bytes as fast as the pseudo-terminal carries them;
                      without it every byte takes 10 bit-times at the line
                      speed that the protocol has reached
  --once              run one job, then wait for the host to close the port
                      and exit
  --wait-reset        after a job, stay silent until the reset is pressed
                      (SIGUSR1: kill -USR1 <pid>), instead of starting the
                      boot ROM again at once
  --restart-after MS  after a job, stay silent for MS milliseconds, as while
                      the operator swaps in the next board, then start the
                      boot ROM again; each board is the next job (#J below)
  --image FILE        the operator's file of the downloads: the image header
                      and the time in the gzip header are checked against it
  --init-time MS      how long the DRAM program needs after 'A' before it
                      takes the check byte; with pacing, a host that sends
                      it sooner is reported (default 500, the pause of the
                      built-in configuration)
  --fault SPEC        misbehave on purpose (repeatable, see below)
  --timeout MS        how long the board waits for bytes the host owes it
                      before it reports the host silent (default 10000)
  --settle MS         how long the line must stay quiet after a job's last
                      word, and after a fault that ends the job (default 500)
  --sign-interval MS  time between two signs of life of the boot ROM
                      (default 100)
  --stall MS          length of a stall that names none (default 5000)
  --verbose           trace every frame and step on standard error
  --show ADDR:LENGTH  print LENGTH bytes of the flash file from flash address
                      ADDR (decimal or 0x hex) as hex and as text, and exit;
                      the board does not start
  --help              show this text

Faults (add #J to any of them to apply it to job J only):
  silent              the boot ROM never sends a sign of life
  no-x                signs of life go on after the sync byte; no 'X'
  bad-v-check         'v' carries the XOR of the DRAM length bytes with all
                      bits inverted; the host must then send nothing more
  bad-w-check         the same for 'w' and the compressed image's length
  reject              the image header is answered with 'c' 'P'
  error:L[@PHASE]     the error frame 'e' L at PHASE's fault point; 'N', 'M'
                      and 'K' end the job there, other letters do not.
                      Default phase: N decompress, K transfer, M erase,
                      others header
  stall@PHASE[:MS]    at PHASE's fault point the board stops talking and
                      listening for MS milliseconds, then reads what the host
                      sent meanwhile and returns to its boot ROM
  chatter@PHASE       at PHASE's fault point the board reports progress five
                      times a second and never goes on
  vanish@PHASE        at PHASE's fault point the board closes its
                      pseudo-terminal, so the host's device is gone; the
                      program then exits
  flip:SEED[:N][@PHASE]
                      from 'X' on (or only in PHASE), one byte in N (default
                      64) that the board sends has one bit flipped; which
                      bytes and bits follows from SEED
  drop:SEED[:N][@PHASE]
                      the same, but the byte is left out
  spoil:OFFSET        a bad flash cell: byte OFFSET of a downloaded image is
                      written inverted, so a read-back differs there

Phases and their fault points:
  sync         the sync byte has arrived, 'X' not yet sent
  block        half of the first-stage block has arrived
  dram-length  the DRAM program's length has arrived, 'v' not yet sent
  dram         half of the DRAM program has arrived
  run          'A' sent, the board at 115200 baud, the check byte not yet in
  header       the image header has arrived, the job not yet begun
  data-length  the compressed image's length has arrived, 'w' not yet sent
  transfer     half of the compressed image has arrived
  decompress   four of the eight decompression progress frames are out
  erase        'H' and four of eight erase progress frames are out
  write        'I' and four of eight write progress frames are out
  copy         'F' and four of eight copy progress frames are out (dump)
  dump         half of the section has been streamed
  end          never reached by a fault

Exit status: 0 when no job saw a deviation, 1 when one did, 2 when the
board could not start.
)";

// One mutex serves both streams, so lines on standard output and standard error do not mix where
// the two lead to the same terminal.
std::mutex outputMutex;

// The text and its line end are written under one lock, which keeps lines from different threads
// whole. The flush matters when standard output is a pipe: it is then buffered in blocks, and a
// script waiting for the device line would not see it.
void printLine(std::FILE* stream, const std::string& text)
{
    std::lock_guard lock(outputMutex);
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Ends the program with status 2, the same as for a board that could not start. Being noreturn, it
// lets the parsers call it in the middle of a function and go on as if the value were good.
[[noreturn]] void usageError(const std::string& message)
{
    std::fprintf(stderr, "quorvell-sim: %s\nTry 'quorvell-sim --help'.\n", message.c_str());
    std::exit(2);
}

// from_chars skips no blanks, takes no plus sign and stops at the first character that does not
// fit, so the test of end refuses "12ms" and ec refuses an empty text or a number too large for
// the type. The test for less than 0 matters for the signed types.
template <typename Number> Number parseNumber(std::string_view text, std::string_view option)
{
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        usageError(std::string(option) + " takes a number, not \"" + std::string(text) + "\"");
    return value;
}

// The suffix is taken off before the prefix, and the two can be combined: "2M" gives 2097152 and
// "0x10K" gives 16 * 1024 = 16384. K and M are not hex digits, so neither can be part of the
// number.
std::uint32_t parseSize(std::string_view text)
{
    std::uint64_t scale = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k'))
        scale = 1024;
    else if (!text.empty() && (text.back() == 'M' || text.back() == 'm'))
        scale = 1024 * 1024;
    if (scale != 1)
        text.remove_suffix(1);
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Zero is refused, and the upper bound is the largest 32-bit number, so the cast below loses
    // nothing.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value * scale > 0xFFFFFFFFull)
        usageError("--flash-size takes a size in bytes from 1 to 4G-1");
    return static_cast<std::uint32_t>(value * scale);
}

std::uint8_t parseChip(std::string_view name)
{
    const SimChip* chip = SimChipByName(name);
    if (!chip) {
        std::string known;
        // The message takes its list from the same table that the lookup uses, so the two agree
        // when a chip is added.
        for (const SimChip& each : SimChips())
            known += " " + std::string(each.name);
        usageError("unknown chip \"" + std::string(name) + "\"; the chips are:" + known);
    }
    return chip->code;
}

// The texts of the host's Xtal list; a 28.8 MHz board boots as a 27 MHz one.
constexpr std::pair<std::string_view, std::uint16_t> CrystalTexts[] = {
    {"27 MHz", 27000}, {"13.5 MHz", 13500}, {"16 MHz", 16000},
    {"8 MHz", 8000},   {"4 MHz", 4000},     {"28.8MHz", 27000},
};

// The list's texts are tried first and must match exactly, blanks and case included: "13.5 MHz"
// gives 13500, while "13.5MHz" falls through to the number parser and is refused.
std::uint16_t parseXtal(std::string_view text)
{
    for (const auto& [crystal, kHz] : CrystalTexts) {
        if (text == crystal)
            return kHz;
    }
    const unsigned kHz = parseNumber<unsigned>(text, "--xtal");
    // The boot speed is looked up with the value cut to 16 bits, so the range has to be tested as
    // well: 92536 would be cut to 27000 and pass as a known crystal.
    if (SimBootBaud(static_cast<std::uint16_t>(kHz)) == 0 || kHz > 0xFFFF)
        usageError("--xtal takes 27000, 16000, 13500, 8000 or 4000 (kHz) or a text of the Xtal list");
    return static_cast<std::uint16_t>(kHz);
}

// A hardware option: one of its names, or its position.
std::uint8_t parseHardware(std::string_view text, std::string_view option,
                           std::span<const std::string_view> names)
{
    // A name gives its index in names, so a name and its position lead to the same value. The
    // order of the names is therefore part of what the options mean.
    for (std::size_t position = 0; position < names.size(); ++position) {
        if (text == names[position])
            return static_cast<std::uint8_t>(position);
    }
    const unsigned position = parseNumber<unsigned>(text, option);
    // The bound comes from the list itself, so a list of three names takes 0 to 2.
    if (position >= names.size())
        usageError(std::string(option) + " takes a position from 0 to " + std::to_string(names.size() - 1) +
                   " or one of its names");
    return static_cast<std::uint8_t>(position);
}

// The board's COM number in the port directory, from the board's start
// until its pseudo-terminal goes: withdrawn before the device closes (a
// vanish, the program's end), never after. A host that opens the number
// later finds no device rather than one that took over the freed name.
class ComRegistration
{
public:
    // The number 0 stands for a board without --com; enter and withdraw then leave the port
    // directory alone.
    explicit ComRegistration(unsigned number) : m_number(number) {}

    // The flag is tested under the lock that withdraw takes. A board that vanishes between its
    // start and this call has withdrawn already, and its number is then not entered for a device
    // that is gone.
    void enter(const std::string& device)
    {
        std::lock_guard lock(m_mutex);
        if (m_number != 0 && !m_withdrawn)
            PortDirectory::registerPortWhileRunning(m_number, QString::fromStdString(device));
    }
    // Reached both from the board's onVanish and from the end of main. The exchange sets the flag
    // and gives its old value, so the port is unregistered once and the second call does nothing.
    // A registration that was withdrawn cannot be entered again.
    void withdraw()
    {
        std::lock_guard lock(m_mutex);
        if (m_number != 0 && !std::exchange(m_withdrawn, true))
            PortDirectory::unregisterPort(m_number);
    }

private:
    std::mutex m_mutex;
    unsigned m_number;
    bool m_withdrawn = false;
};

// What the command line asks for: board goes to SimBoard, the other fields are used by main and
// showFlash.
struct ProgramOptions
{
    SimOptions board;
    // 0 means that no COM number was asked for; parseArguments refuses a 0 given by the user.
    unsigned comNumber = 0;
    bool verbose = false;
    // --show: what the flash holds at an address.
    bool show = false;
    // These two have a meaning only where show is set; parseShow fills all three together.
    std::uint32_t showAddress = 0;
    std::uint32_t showLength = 0;
};

// Unlike parseSize, this takes no K or M suffix and accepts 0, since a flash address may be 0. A
// length of 0 is refused by parseShow.
std::uint32_t parseAddress(std::string_view text, std::string_view option)
{
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        usageError(std::string(option) + " takes ADDRESS:LENGTH, decimal or 0x hex");
    return value;
}

void parseShow(std::string_view text, ProgramOptions* options)
{
    // The text is split at the first colon, and a second one stays in the length and makes it
    // invalid. "0x0012FF00:16" gives the address 1244928 and the length 16.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        usageError("--show takes ADDRESS:LENGTH, such as 0x0012FF00:16");
    options->show = true;
    options->showAddress = parseAddress(text.substr(0, colon), "--show");
    options->showLength = parseAddress(text.substr(colon + 1), "--show");
    // The limit is checked here because showFlash allocates a buffer of this length before it
    // knows how much the file holds.
    if (options->showLength == 0 || options->showLength > 1024 * 1024)
        usageError("--show shows 1 byte to 1 MiB");
}

// --show: the bytes of the flash file as hex and as text (16 a line, an
// offset first, '.' for what is not printable), then the whole as one text
// line with \xNN for what is not printable.
int showFlash(const ProgramOptions& options)
{
    std::FILE* file = std::fopen(options.board.flashPath.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "quorvell-sim: the flash file %s cannot be read\n",
                     options.board.flashPath.c_str());
        return 2;
    }
    std::vector<unsigned char> bytes(options.showLength);
    // Seeking past the end of a file can succeed, so it is the count of bytes read that shows
    // whether the range lies in the file. A range that is only partly there is refused as a whole
    // and nothing of it is printed.
    const bool placed = std::fseek(file, long(options.showAddress), SEEK_SET) == 0;
    const std::size_t got = placed ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
    std::fclose(file);
    if (got != bytes.size()) {
        std::fprintf(stderr, "quorvell-sim: the flash file %s ends before 0x%08X+%u\n",
                     options.board.flashPath.c_str(), options.showAddress, options.showLength);
        return 2;
    }
    std::string text;
    // The first column is the flash address, showAddress plus the position in the buffer. The
    // inner loop runs to 16 even on a short last line: of 20 bytes, the second line shows 4 and
    // fills 12 places with blanks, which keeps the text column aligned.
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::printf("0x%08X ", unsigned(options.showAddress + line));
        std::string shown;
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size())
                std::printf(" %02X", bytes[i]);
            else
                std::printf("   ");
            if (i < bytes.size())
                shown.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? char(bytes[i]) : '.');
        }
        std::printf("  |%s|\n", shown.c_str());
    }
    for (const unsigned char byte : bytes) {
        char escaped[8];
        // The backslash is escaped too, so that an escape cannot be confused with the same
        // characters in the flash: the bytes 41 5C 00 become A\x5C\x00. Both formats take the byte
        // as an int, and the longest result is four characters and the NUL.
        std::snprintf(escaped, sizeof escaped, byte >= 0x20 && byte < 0x7F && byte != '\\' ? "%c" : "\\x%02X",
                      byte);
        text += escaped;
    }
    std::printf("text: %s\n", text.c_str());
    return 0;
}

// Arguments are handled from left to right. An option given twice keeps its last value, except
// --fault, which adds to the list.
ProgramOptions parseArguments(int argc, char** argv)
{
    ProgramOptions options;
    options.board.flashPath = DefaultFlashFile;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Moves i on to the value, which the loop then passes over, so each branch may call this
        // once at most. The option's name was taken before the move and still fits the error
        // message. The next argument is taken whatever it looks like: "--chip --fast" asks for a
        // chip named "--fast".
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                usageError(std::string(option) + " needs a value");
            return argv[++i];
        };
        // Ends the program as soon as it is reached: a mistake before it has been reported by
        // then, one after it is not looked at.
        if (option == "--help" || option == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (option == "--chip") {
            options.board.chipCode = parseChip(value());
        } else if (option == "--xtal") {
            options.board.xtalKHz = parseXtal(value());
        } else if (option == "--flash-if") {
            options.board.flashIf = parseHardware(value(), option, SimFlashInterfaceNames());
        } else if (option == "--mem-type") {
            options.board.memType = parseHardware(value(), option, SimMemoryTypeNames());
        } else if (option == "--mem-size") {
            options.board.memSize = parseHardware(value(), option, SimMemorySizeNames());
        } else if (option == "--sdram-mode") {
            options.board.sdramMode = parseHardware(value(), option, SimSdramModeNames());
        } else if (option == "--image") {
            options.board.imageFile = std::string(value());
        } else if (option == "--init-time") {
            options.board.initTimeMs = parseNumber<int>(value(), option);
        } else if (option == "--flash") {
            options.board.flashPath = std::string(value());
        } else if (option == "--flash-size") {
            options.board.flashSize = parseSize(value());
        } else if (option == "--com") {
            // 0 has to be refused because comNumber uses it for "no registration".
            options.comNumber = parseNumber<unsigned>(value(), option);
            if (options.comNumber == 0 || options.comNumber > PortDirectory::MaxPortNumber)
                usageError("--com takes a number from 1 to " + std::to_string(PortDirectory::MaxPortNumber));
        } else if (option == "--fast") {
            options.board.fast = true;
        } else if (option == "--once") {
            options.board.once = true;
        } else if (option == "--wait-reset") {
            options.board.waitForReset = true;
        } else if (option == "--restart-after") {
            // A pause of 0 is raised to 1 ms, so the option always sets a positive time.
            options.board.restartAfterMs = std::max(1, parseNumber<int>(value(), option));
        } else if (option == "--fault") {
            std::string error;
            // Each fault is parsed while the arguments are read, so a bad one ends the program
            // before the board or its device exists.
            const std::optional<SimFault> fault = ParseSimFault(value(), &error);
            if (!fault)
                usageError("--fault: " + error);
            options.board.faults.push_back(*fault);
        } else if (option == "--timeout") {
            options.board.hostTimeoutMs = parseNumber<int>(value(), option);
        } else if (option == "--settle") {
            options.board.settleMs = parseNumber<int>(value(), option);
        } else if (option == "--sign-interval") {
            // 0 is raised to 1 ms, so there is always some time between two signs of life.
            options.board.signIntervalMs = std::max(1, parseNumber<int>(value(), option));
        } else if (option == "--stall") {
            options.board.stallMs = parseNumber<int>(value(), option);
        } else if (option == "--show") {
            parseShow(value(), &options);
        } else if (option == "--verbose" || option == "-v") {
            options.verbose = true;
        } else {
            usageError("unknown option \"" + std::string(option) + "\"");
        }
    }
    return options;
}

// Builds one line from parts that may be absent: the mode and section, the outcome, a detail in
// brackets and the count of deviations.
std::string jobSummary(const SimJobResult& job)
{
    std::string text = "job " + std::to_string(job.jobNumber) + ": ";
    // The mode and section come from params, which are used only for a job whose record has been
    // received; a job that ended earlier goes straight to its outcome.
    if (job.recordReceived) {
        char section[48];
        // The section is written as start and size, not start and end. The text takes 25
        // characters and the NUL, well within the buffer.
        std::snprintf(section, sizeof section, " of 0x%08X+0x%08X", job.params.sectionStart,
                      job.params.sectionSize);
        text += std::string(SimModeName(job.params.workMode)) + section + ": ";
    }
    text += SimOutcomeName(job.outcome);
    // A detail that only repeats the outcome's name is left out.
    if (job.detail != SimOutcomeName(job.outcome))
        text += " (" + job.detail + ")";
    if (!job.deviations.empty())
        text += ", " + std::to_string(job.deviations.size()) + " deviation(s)";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    ProgramOptions options = parseArguments(argc, argv);
    // Showing the flash needs neither Qt nor the board, so it is done before any of that is set
    // up, and no device or registration appears.
    if (options.show)
        return showFlash(options);
    QCoreApplication app(argc, argv);

    // The board's thread inherits this mask, so the signals wait for main.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGHUP);
    sigset_t waitedSignals = endSignals;
    sigaddset(&waitedSignals, SIGUSR1); // the board's reset button
    // This has to come before the board starts, since a thread takes over the mask at its
    // creation. By default each of these signals ends the process, which would skip the withdrawal
    // and the stop below; blocked, they stay pending until sigtimedwait takes them.
    pthread_sigmask(SIG_BLOCK, &waitedSignals, nullptr);
    // A script that has read the device line may close its end of stdout;
    // the board goes on.
    std::signal(SIGPIPE, SIG_IGN);

    // Atomic because the callback may set it from another thread than the one that reads it at the
    // end. It and registration are declared before board, so they outlive it and the references
    // held by the callbacks stay valid while the board exists.
    std::atomic<bool> deviated = false;
    options.board.onDeviation = [&deviated](int job, const std::string& text) {
        deviated = true;
        printLine(stderr, "deviation: job " + std::to_string(job) + ": " + text);
    };
    options.board.onJobEnd = [](const SimJobResult& job) { printLine(stdout, jobSummary(job)); };
    // Without --verbose, onNote is left as SimOptions has it.
    if (options.verbose)
        options.board.onNote = [](const std::string& text) { printLine(stderr, "trace: " + text); };
    ComRegistration registration(options.comNumber);
    // The callbacks must be in the options before the board is constructed from them. This one
    // takes the COM number out of the directory when a vanish fault closes the device.
    options.board.onVanish = [&registration] { registration.withdraw(); };

    SimBoard board(options.board);
    std::string error;
    // Nothing has been registered at this point, so a failed start has no registration to undo.
    if (!board.start(&error)) {
        std::fprintf(stderr, "quorvell-sim: %s\n", error.c_str());
        return 2;
    }
    // The device line comes before the number is registered, and both need the started board,
    // whose path they give. A script reads this line to learn what the host should open.
    printLine(stdout, board.devicePath());
    registration.enter(board.devicePath());

    // A fifth of a second, the longest that the loop waits before it looks again whether the board
    // is still running, as after --once or a vanish.
    const timespec tick{0, 200'000'000};
    while (board.running()) {
        // Gives the number of the signal taken, or -1 when the time is up or the wait is
        // interrupted. -1 matches neither branch and leads back to the test of running(). A reset
        // keeps the loop going; the other signals waited for end it.
        const int signal = sigtimedwait(&waitedSignals, nullptr, &tick);
        if (signal == SIGUSR1)
            board.pressReset();
        else if (signal > 0)
            break;
    }
    // The number goes before stop, so that the directory does not name a device that has closed.
    // After a vanish this call has no effect.
    registration.withdraw();
    board.stop();
    // Read after stop, so that a deviation reported while the board was being stopped still counts
    // in the exit status.
    return deviated ? 1 : 0;
}
