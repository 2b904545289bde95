#pragma once

#include <QString>

// Text from outside (a port's status, a lock file's words, a device's
// name) shown where Qt would read markup: a tooltip takes any text that
// looks like markup for rich text, so such text is handed over as rich
// text that shows exactly its characters.
QString PlainTextToolTip(const QString& text);
