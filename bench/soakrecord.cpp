/*
 * Sorts the output of a soak run into exit codes per port and compares them with the boards dealt
 * to that port. readBoardEnds gathers the stderr lines, the record file and the end events into
 * one BoardEnds; accountingProblems then walks the ports and adds each difference it finds to the
 * problems met while reading. The two sides meet by index alone, so the labels given to the reader
 * and the ports given to the comparison must agree in number and order. loopExitCode works from
 * the decks and reads no output.
 */
#include "bench/soakrecord.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <set>

namespace Soak {

namespace {

// summaryExitCode matches these as the start of a line, so the spelling must equal the printed
// one. A row has room for 15 characters and the closing zero.
constexpr char SummaryHeadings[][16] = {"Completed",    "Failed",      "Timed out",
                                        "Not verified", "Port failed", "Cancelled"};

std::optional<std::size_t> portIndex(const QString& label, const std::vector<std::string>& labels)
{
    const auto found = std::find(labels.begin(), labels.end(), label.toStdString());
    if (found == labels.end())
        return std::nullopt;
    return std::size_t(found - labels.begin());
}

void readRecords(BoardEnds& ends, const QByteArray& file, const std::vector<std::string>& labels)
{
    int lineNumber = 0;
    for (const QByteArray& line : file.split('\n')) {
        // Counted before blank lines are skipped, so the number in a problem is the line's place
        // in the file. A final newline leaves an empty last piece, which is skipped too.
        ++lineNumber;
        if (line.isEmpty())
            continue;
        // Text that is no JSON object yields an empty one here; its missing port and exit code
        // then make it a problem below.
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        const std::optional<std::size_t> port =
            portIndex(record[QLatin1String("port")][QLatin1String("name")].toString(), labels);
        const QJsonValue exitCode = record[QLatin1String("outcome")][QLatin1String("exitCode")];
        if (!port || !exitCode.isDouble()) {
            ends.problems.push_back("record line " + std::to_string(lineNumber) +
                                    " is no job's record: " + line.left(200).toStdString());
            continue;
        }
        // Both lists grow together, so entry i of each speaks of the same record; a rejected line
        // adds to neither.
        ends.records[*port].push_back(exitCode.toInt());
        ends.recordDevices[*port].push_back(
            record[QLatin1String("port")][QLatin1String("device")].toString().toStdString());
    }
}

void readEvents(BoardEnds& ends, const std::vector<Bench::TimedLine>& out,
                const std::vector<std::string>& labels)
{
    for (const Bench::TimedLine& line : out) {
        // This picks end events by their text, before any parsing, and needs the key and value
        // without a blank between them.
        if (line.text.find("\"event\":\"end\"") == std::string::npos)
            continue;
        const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(line.text)).object();
        const std::optional<std::size_t> port = portIndex(event[QLatin1String("port")].toString(), labels);
        if (!port) {
            ends.problems.push_back("an end event of no port: " + line.text);
            continue;
        }
        // A missing exit code becomes -1. That equals NoJob, and comparePort leaves such boards
        // out, so it shows up as a difference instead of matching a board.
        ends.events[*port].push_back(event[QLatin1String("exitCode")].toInt(-1));
        ends.unitIds.push_back(event[QLatin1String("unitId")].toString().toStdString());
        if (event[QLatin1String("record")].toString() != QLatin1String("written"))
            ends.problems.push_back(labels[*port] + ": a board's record was not written: " + line.text);
    }
}

// Lists at most five codes beginning at from, to keep a problem's text short.
std::string codes(const std::vector<int>& exits, std::size_t from)
{
    std::string text;
    for (std::size_t i = from; i < exits.size() && i < from + 5; ++i)
        text += (text.empty() ? "" : " ") + std::to_string(exits[i]);
    return text.empty() ? "nothing" : text;
}

// Where a port's boards and one of the three places part ways.
void comparePort(std::vector<std::string>& problems, const PortBoards& port, const std::vector<int>& told,
                 const char* place)
{
    // Silent boards leave no trace in any of the places, so they are dropped before pairing: a
    // deck expecting 0, NoJob, 1 is compared with told codes 0, 1.
    std::vector<const BoardPlan*> boards;
    for (const BoardPlan& board : port.deck()) {
        if (board.answers())
            boards.push_back(&board);
    }
    // Runs to the longer of the two lists, so missing and surplus entries are both found. Only the
    // first difference is reported, because one lost entry shifts all that follow it.
    for (std::size_t i = 0; i < std::max(boards.size(), told.size()); ++i) {
        if (i < boards.size() && i < told.size() && told[i] == boards[i]->expectedExit)
            continue;
        std::string text = port.label() + ", " + place + ": ";
        if (i >= told.size())
            text += "board " + std::to_string(boards[i]->number) + " (fault " +
                    (boards[i]->fault.empty() ? "none" : boards[i]->fault) + ") and " +
                    std::to_string(boards.size() - i) + " more have none";
        else if (i >= boards.size())
            text += std::to_string(told.size() - boards.size()) + " more than the port's " +
                    std::to_string(boards.size()) + " boards (exit codes " + codes(told, i) + ")";
        else
            text += "board " + std::to_string(boards[i]->number) + ", the port's " + std::to_string(i + 1) +
                    ". (fault " + (boards[i]->fault.empty() ? "none" : boards[i]->fault) +
                    "), expected exit " + std::to_string(boards[i]->expectedExit) + ", told " +
                    codes(told, i);
        problems.push_back(text);
        return;
    }
}

// A record's board ran on its port's device of the time: the device of the
// program that played it.
void compareDevices(std::vector<std::string>& problems, const PortBoards& port,
                    const std::vector<std::string>& recorded)
{
    const std::vector<std::string> devices = port.devicesOfAnswering();
    // Stops at the shorter list; comparePort already reports a differing count of records.
    for (std::size_t i = 0; i < std::min(devices.size(), recorded.size()); ++i) {
        if (recorded[i] != devices[i]) {
            problems.push_back(port.label() + ", record line of its " + std::to_string(i + 1) +
                               ". board: its job ran on " + recorded[i] + ", the board was on " + devices[i]);
            return;
        }
    }
}

} // namespace

std::optional<PortLine> portLine(const std::string& text, const std::vector<std::string>& labels)
{
    for (std::size_t port = 0; port < labels.size(); ++port) {
        const std::string& label = labels[port];
        if (!text.starts_with(label))
            continue;
        std::size_t at = label.size();
        while (at < text.size() && text[at] == ' ')
            ++at;
        // The separator must follow the label and its padding. With labels COM1 and COM10, the
        // line "COM10: x" starts with COM1 too, but a "0" follows there, so the search goes on to
        // COM10.
        if (text.compare(at, 2, ": ") == 0)
            return PortLine{port, text.substr(at + 2)};
    }
    return std::nullopt;
}

std::optional<int> summaryExitCode(const std::string& rest)
{
    for (const char* heading : SummaryHeadings) {
        if (!rest.starts_with(std::string(heading) + ": download \""))
            continue;
        if (rest.starts_with("Completed"))
            return 0;
        int code = -1;
        // Searches from the end, since the quoted text earlier in the line could itself contain "
        // (exit ". A summary without a readable code gives -1, which matches no expected exit, so
        // the board is still counted but reported.
        const std::size_t at = rest.rfind(" (exit ");
        if (at == std::string::npos || std::sscanf(rest.c_str() + at, " (exit %d)", &code) != 1)
            return -1;
        return code;
    }
    return std::nullopt;
}

BoardEnds readBoardEnds(const std::vector<Bench::TimedLine>& err, const std::vector<Bench::TimedLine>& out,
                        const QByteArray& recordFile, const std::vector<std::string>& labels)
{
    BoardEnds ends;
    // Sized up front so that a port without any output has empty lists, which the comparison can
    // index and report as missing boards.
    ends.summaries.resize(labels.size());
    ends.records.resize(labels.size());
    ends.recordDevices.resize(labels.size());
    ends.events.resize(labels.size());
    ends.tallies.resize(labels.size());
    for (const Bench::TimedLine& line : err) {
        const std::optional<PortLine> ofPort = portLine(line.text, labels);
        if (!ofPort)
            continue;
        if (const std::optional<int> code = summaryExitCode(ofPort->rest))
            ends.summaries[ofPort->port].push_back(*code);
        else if (ofPort->rest.starts_with("Boards: "))
            ends.tallies[ofPort->port] = ofPort->rest;
    }
    readRecords(ends, recordFile, labels);
    readEvents(ends, out, labels);
    return ends;
}

std::vector<std::string> accountingProblems(const BoardEnds& ends, const std::vector<PortBoards*>& ports)
{
    std::vector<std::string> problems = ends.problems;
    // Shared by all ports: a unit id must be unique across the whole run, not just on its port.
    std::set<std::string> distinct;
    for (const std::string& id : ends.unitIds) {
        if (id.empty())
            problems.push_back("an end event without a unit id");
        else if (!distinct.insert(id).second)
            problems.push_back("unit id " + id + " ended twice");
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        comparePort(problems, *ports[i], ends.summaries[i], "summary lines");
        comparePort(problems, *ports[i], ends.records[i], "record lines");
        comparePort(problems, *ports[i], ends.events[i], "end events");
        compareDevices(problems, *ports[i], ends.recordDevices[i]);
        int passed = 0;
        int failed = 0;
        for (const BoardPlan& board : ports[i]->deck()) {
            if (board.answers())
                ++(board.expectedExit == 0 ? passed : failed);
        }
        // For a deck expecting 0, NoJob, 1, 4 this gives "Boards: 1 passed, 2 failed". The loop's
        // line may go on after a semicolon; a port that printed no tally has an empty one and is
        // reported.
        const std::string tally =
            "Boards: " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
        if (ends.tallies[i] != tally && !ends.tallies[i].starts_with(tally + ";"))
            problems.push_back(ports[i]->label() + ": the loop's tally says \"" + ends.tallies[i] +
                               "\", the port's boards \"" + tally + "\"");
    }
    return problems;
}

int loopExitCode(const std::vector<PortBoards*>& ports)
{
    std::set<int> exits;
    for (const PortBoards* port : ports) {
        for (const BoardPlan& board : port->deck()) {
            if (board.answers())
                exits.insert(board.expectedExit);
        }
    }
    // Ordered by rank, not by number: boards ending with 4 and 1 make the loop's code 1. A new
    // fault with another exit code needs its place in this list, or it counts as 0 here.
    for (const int serious : {130, 1, 5, 4, 3}) {
        if (exits.count(serious))
            return serious;
    }
    return 0;
}

} // namespace Soak
