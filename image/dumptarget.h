#pragma once

#include <QString>

// The check that every front end makes of a dump's file before it asks for
// the port, so that a name that can never take a dump is refused before
// anything starts: it may name nothing yet (the dump creates the file) or a
// regular file, also through links (the dump replaces it once the section
// is complete). A directory, a named pipe, a device or a socket is refused
// with a sentence that names what it is, a link that leads nowhere as such,
// and nothing is opened to find out. Returns the refusal, empty when the
// name can take the dump; the dump's own open checks again (DumpFile).
QString CheckDumpTarget(const QString& path);
