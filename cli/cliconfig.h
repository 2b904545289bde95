#pragma once

#include "config/configmodel.h"

#include <QByteArray>
#include <QString>

// The configuration a command-line job runs with: the block appended to
// quorvell-cli itself, or, with --config, the block of another executable
// (a configured tool handed over from a production line) or an INI text.
struct EffectiveConfig
{
    QByteArray text; // byte for byte what the job reads
    ConfigModel model;
};

// workDir is the working directory (ending in '/') where the text of an
// executable's block is written out, as the window does at start-up. On
// failure *error names the file.
bool LoadEffectiveConfig(const QString& configPath, const QString& workDir, EffectiveConfig* config,
                         QString* error);
