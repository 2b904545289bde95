#pragma once

#include "config/blockreader.h"
#include "config/configmodel.h"

#include <QByteArray>
#include <QString>

// The one way a front end loads its configuration, so that the window and
// quorvell-cli read it alike and read the executable's block only once.
//
// From an executable: the text of its newest valid block, or the built-in
// text when it carries none, is written to the temporary INI file (as the
// window's start-up does) and read from there. With ExecutableOrIniText, a
// file that neither carries a valid block nor starts like a program is
// taken as an INI text itself.
enum class ConfigFileKind { Executable, ExecutableOrIniText };

struct LoadedConfig
{
    // The configuration could be read; when false, error names the file
    // that could not be read or written, and the front end must stop.
    bool ok = false;
    QString error;
    // For an executable: its newest block, or why the built-in text was
    // taken. Valid for an INI text.
    ConfigBlock::Status source = ConfigBlock::Status::NoBlock;
    bool fromIniText = false;
    // Byte for byte what the model reads.
    QByteArray text;
    ConfigModel model;
    // A damaged block: what to tell the operator (DamagedBlockText), and
    // the damaged text itself where it could be read, for the editor. The
    // model then holds the built-in text, and no job may run on it.
    QString damage;
    QByteArray damagedText;
};

LoadedConfig LoadConfiguration(const QString& path, const QString& iniPath, ConfigFileKind kind);
