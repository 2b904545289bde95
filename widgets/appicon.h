#pragma once

#include <QIcon>

// The application icon, a flash chip with a download arrow, in the sizes
// that window managers and the about dialog ask for. The main window sets it
// as its window icon; the about dialog shows it.
QIcon ApplicationIcon();
