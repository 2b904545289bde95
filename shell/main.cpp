// quorvell: the operator's window.

#include "console/filechooser.h"
#include "console/windowtimers.h"
#include "shell/downloadapp.h"
#include "ui/messageboxservice.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // ShellServices holds references to these three objects, so they are locals of main and stay
    // alive until InitInstance has returned.
    MessageBoxService boxes;
    QtFileChooser files;
    QtWindowTimers timers;
    CDownloadApp app;
    return app.InitInstance({boxes, files, timers, QCoreApplication::applicationFilePath()});
}
