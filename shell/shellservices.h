#pragma once

#include <QString>

class BoxService;
class FileChooser;
class WindowTimers;

// What the main window takes from its surroundings rather than from the
// platform directly, so that a test can drive it without a person and
// without waiting: every box and question, the file dialogs, the window
// timers, and the executable whose configuration block it reads.
struct ShellServices
{
    BoxService& boxes;
    FileChooser& files;
    WindowTimers& timers;
    QString modulePath; // the running executable, unless a test names another
};
