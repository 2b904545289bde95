#pragma once

#include <QString>

#include <cstdint>

// The program's version as the window shows it: in part 0 of the status bar
// and on the name line of the about dialog. The product version has four
// 16-bit numbers; the first stands before the point and the other three
// follow it without separators (2.1.2.4 is "V2.124", 10.2.3.4 is "V10.234").
QString FormatVersionText(std::uint16_t major, std::uint16_t minor, std::uint16_t patch, std::uint16_t build);

// The version of this build, from the project version that CMake bakes in;
// empty when the build carries none.
QString GetVersionText();
