#pragma once

// The updater's own small platform layer: what it needs of the system to
// find the executable, wait for the tool to close, hold the executable
// against other updaters, start the tool again and leave its report.
// updatersystem_unix.cpp and updatersystem_win.cpp implement it; main.cpp
// holds the flow of a hand-off. Paths are UTF-8 texts; Windows takes them to
// its wide functions as UTF-16.

#include <cstdint>
#include <string>
#include <vector>

// Tells the operator (stderr) and keeps the text for the failure report.
// Defined in main.cpp.
void Say(const std::string& text);

// The program's arguments after its own name, as the system gave them.
std::vector<std::string> CommandArguments(int argc, char** argv);

// The file that the path names, as the tool runs from it: links resolved,
// the path made absolute. False after saying why.
bool ResolveExecutable(const std::string& given, std::string* resolved);

// Waits until no process runs the executable (at most limitMs) and then
// holds it against other updaters for the rest of this run: a restore and a
// save may be handed off together; whichever updater holds it first changes
// the file, and the other finds it replaced and waits again, now for the
// tool that the first one restarted. *length is the length of the file,
// where a new block's text will start. False after saying why.
bool WaitAndHold(const std::string& executable, std::uint64_t limitMs, std::uint64_t* length);

// Starts the tool without arguments, as the operator would, without waiting
// for it. False after saying why.
bool Restart(const std::string& executable);

// Writes text into the report file beside this program (the tool's
// temporary directory), which the tool shows at its next start.
void LeaveFailureReport(const std::string& text);

// The directory part of a path, with its final separator.
std::string DirectoryOf(const std::string& path);
