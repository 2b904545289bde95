#pragma once

#include <QString>

class BoxService;
class FileChooser;
class LinkOpener;
class WindowTimers;

// What the main window takes from its surroundings rather than from the
// platform directly, so that a test can drive it without a person and
// without waiting: every box and question (those of the dialogs it opens
// too), the file dialogs, the window timers, the executable whose
// configuration block it reads, and how the about dialog's link opens its
// address.
struct ShellServices
{
    BoxService& boxes;
    FileChooser& files;
    WindowTimers& timers;
    QString modulePath;               // the running executable, unless a test names another
    LinkOpener* linkOpener = nullptr; // the system's when null
};
