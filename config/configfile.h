#pragma once

#include "config/blockreader.h"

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
    // NoBlock or a damaged block when the built-in text was written instead.
    ConfigBlock::Status source = ConfigBlock::Status::NoBlock;
    QString error;
    // For a damaged block, what the operator is told (DamagedBlockText);
    // empty otherwise. The built-in text stands in, but a front end never
    // runs a job on it: the settings the block pinned are unknown.
    QString damage;
};

// The sentence for a damaged block at the end of modulePath.
QString DamagedBlockText(const ConfigBlock::NewestBlock& block, const QString& modulePath);

// Copies the text of the newest configuration block at the end of the
// executable at modulePath, byte for byte, into the file at iniPath; writes
// the built-in text instead when there is no valid block. An executable that
// cannot be opened or read is an error, never a silent fall-back to the
// built-in text, and a block that is there but damaged is told (damage).
ConfigBlockResult ReadConfigBlock(const QString& modulePath, const QString& iniPath);

// The newest block at the end of the file at path, read through the
// platform's file layer (the whole path as UTF-16 on Windows). When the file
// cannot be read the status is Unreadable and error holds the file error
// text that names it.
ConfigBlock::NewestBlock ReadNewestBlock(const QString& path);

// The same for a block already read from the executable at modulePath.
ConfigBlockResult WriteConfigBlockText(const ConfigBlock::NewestBlock& block, const QString& modulePath,
                                       const QString& iniPath);
