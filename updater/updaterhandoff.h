#pragma once

#include "platform/heldprogram.h"

#include <QByteArrayView>
#include <QString>

// The tool's side of a configuration hand-off: it writes out the updater
// that it carries as a data image and starts it, then closes; the updater
// (quorvell-updater) changes the executable and starts the tool again.

enum class UpdaterMode { Save, Restore };

// The updater image as the tool stores it: UpdaterImageSize bytes (see
// updater/handoffsettings.h), the first UpdaterMaskedLength of them masked.
QByteArrayView StoredUpdaterImage();

// Writes the plain updater to WorkingFiles::updaterPath(tempDir), mode 0700: the masked
// head unmasked again, then the rest of the image unchanged, and holds it in
// *updater until it is started. The file is replaced as a whole, so an
// updater still running from an earlier hand-off keeps its own copy. On
// failure returns false, removes what it wrote and sets error to the file
// error text that names the file.
bool WriteUpdater(const QString& tempDir, HeldProgram* updater, QString* error = nullptr);

// Starts the held updater for the executable at modulePath without waiting
// for it; Restore adds the word "restore". The arguments go to the process
// as they are, through no shell. False when it could not be started.
bool StartUpdater(const HeldProgram& updater, const QString& modulePath, UpdaterMode mode);
