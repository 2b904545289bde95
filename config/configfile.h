#pragma once

#include "config/blockformat.h"

#include <QByteArray>
#include <QString>

// The built-in configuration text: 54 lines, each ending in CR LF. It is
// used whenever the executable carries no valid configuration block.
QByteArray DefaultConfigText();

// Creates or truncates the file at iniPath and writes the built-in text to
// it. On failure *error (when given) gets the file error naming the file.
bool WriteDefaultConfig(const QString& iniPath, QString* error = nullptr);

struct ConfigBlockResult
{
    // The temporary INI file has been written. When false, error names the
    // file that could not be read or written, and start-up must stop.
    bool ok = false;
    // Where the text came from: Valid for the executable's newest block,
    // NoBlock or BadChecksum when the built-in text was written instead.
    ConfigBlock::Status source = ConfigBlock::Status::NoBlock;
    QString error;
};

// Copies the text of the newest configuration block at the end of the
// executable at modulePath, byte for byte, into the file at iniPath; writes
// the built-in text instead when there is no valid block. An executable that
// cannot be opened or read is an error, never a silent fall-back to the
// built-in text.
ConfigBlockResult ReadConfigBlock(const QString& modulePath, const QString& iniPath);

// The newest block at the end of the file at path, read through the
// platform's file layer (the whole path as UTF-16 on Windows). When the file
// cannot be read the status is Unreadable and error holds the file error
// text that names it.
ConfigBlock::NewestBlock ReadNewestBlock(const QString& path);

// The same for a block already read from the executable at modulePath.
ConfigBlockResult WriteConfigBlockText(const ConfigBlock::NewestBlock& block, const QString& modulePath,
                                       const QString& iniPath);
