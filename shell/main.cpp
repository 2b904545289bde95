// quorvell: the operator's window.

#include "shell/downloadapp.h"
#include "widgets/filechooser.h"
#include "widgets/messageboxservice.h"
#include "widgets/windowtimers.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    MessageBoxService boxes;
    QtFileChooser files;
    QtWindowTimers timers;
    CDownloadApp app;
    return app.InitInstance({boxes, files, timers, QCoreApplication::applicationFilePath()});
}
