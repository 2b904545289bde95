#pragma once

#include "widgets/shellservices.h"

// The application object: it runs the main window modally and the program
// ends when the window has ended. The window's shared fields with the
// worker live in the window's job session.
class CDownloadApp
{
public:
    // The profile store's key and the application's names.
    CDownloadApp();

    // Runs the main window; returns the program's exit code (non-zero when
    // start-up could not read its configuration).
    int InitInstance(const ShellServices& services);
};
