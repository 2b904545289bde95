#pragma once

#include "config/blockformat.h"

#include <QString>

// The program's working files. Their names are fixed and relative to the
// working directory (the private per-user temporary directory, see
// platform/tempdir.h) or to the executable's directory; both directory
// texts end in '/'.
namespace WorkingFiles {

inline constexpr char OuterDirectory[] = "_res_tmp/";
inline constexpr char InnerDirectory[] = "_res_tmp/_res_tmp/";
inline constexpr char IniFileName[] = "_res_tmp/_res_tmp/_Tamsrun.tmp";
inline constexpr char PackedImageName[] = "_res_tmp/_res_tmp/_downloadres.tmp";
inline constexpr char CompressedSuffix[] = ".gz";
// The updater written out for a configuration hand-off, in the working
// directory, and the text it is given, beside the executable.
inline constexpr char UpdaterName[] = "_tmp_command.exe";
inline constexpr const char* HandoffTextName = ConfigBlock::HandoffTextName;
// What a failed hand-off's updater said, in the working directory.
inline constexpr const char* UpdaterFailureName = ConfigBlock::UpdaterFailureName;

QString iniPath(const QString& tempDir);
QString packedImagePath(const QString& tempDir);
QString updaterPath(const QString& tempDir);
QString handoffTextPath(const QString& moduleDir);
QString updaterFailurePath(const QString& tempDir);

// The report that the updater of a failed hand-off left, read once: the
// file is removed. Empty when there is none.
QString takeUpdaterFailureReport(const QString& tempDir);

// The directory part of an executable's path, up to and including the last
// '/'; empty when there is none.
QString moduleDirectory(const QString& modulePath);

// Creates the two working directories, outer first; existing ones are kept.
void createWorkingDirectories(const QString& tempDir);

// Start-up housekeeping: deletes what an earlier run left in the inner
// working directory (never following links), creates both working
// directories again, and deletes the hand-off files of an earlier
// configuration save. Failures are ignored: a directory that could not be
// made shows up as a file error when the configuration is written.
void clearLeftovers(const QString& tempDir, const QString& moduleDir);

// Clean-up when the main window goes: deletes the temporary INI file, the
// compressed image and its ".gz" companion (when a path is given), then
// removes the inner and the outer working directory, each only when empty.
// Failures are ignored.
void removeAtExit(const QString& tempDir, const QString& iniPath, const QString& packedImagePath);

} // namespace WorkingFiles
