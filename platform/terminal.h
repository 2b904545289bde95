#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// The console that a headless program writes its progress to.
namespace Terminal {

// Readies the standard output and error streams: what the program writes
// reaches files and pipes byte for byte, and on Windows the console is told
// to show UTF-8. Called once, first.
void PrepareTextOutput();

// The bytes that show text on the console and go to files and pipes: the
// system's local encoding on Linux, UTF-8 on Windows (where the local code
// page could not hold every name).
QByteArray Encoded(const QString& text);

// Whether stream is a terminal that understands the cursor controls of a
// live progress line ("\r", "\033[K", "\033[<n>A"); where the console must
// be asked to interpret them, it is asked here. False for files and pipes,
// which get plain lines.
bool PrepareLiveOutput(std::FILE* stream);

} // namespace Terminal
