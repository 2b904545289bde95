#pragma once

#include "cli/clirequest.h"

#include <QString>

class ConfigModel;

// quorvell-cli's commands on the line's identities, in the database that
// the job record names (records/linedatabase.h):
//
//   --find TEXT            the board whose label, serial or MAC address TEXT
//                          is, with the values issued to it and all its jobs
//   --report-identities    each pool's values issued, spoiled, reserved,
//                          given back and left, and every spoiled value
//
// as a table on stdout, or with --json as one JSON object. Exit code 0; 1
// when --find finds no board; 2 when the record is no database or cannot be
// read.
int RunIdentityCommand(const CliArguments& arguments, const QString& recordTarget);

// --image-sha256 FILE: the file's SHA-256 as [Config] ImageSHA256 pins it,
// "<digest>  <file>" on stdout. Exit code 0, or 2 when the file cannot be
// read.
int PrintImageSha256(const QString& file);
