// quorvell: the operator's window.

#include "platform/processend.h"
#include "shell/downloadapp.h"
#include "widgets/filechooser.h"
#include "widgets/messageboxservice.h"
#include "widgets/windowtimers.h"

#include <QApplication>

namespace {

// The application object comes first, so the services exist only while it does. Returning from
// here destroys all these locals before main hands the code to EndProcess.
int runWindow(int argc, char* argv[])
{
    QApplication application(argc, argv);
    MessageBoxService boxes;
    QtFileChooser files;
    QtWindowTimers timers;
    CDownloadApp app;
    return app.InitInstance({boxes, files, timers, QCoreApplication::applicationFilePath()});
}

} // namespace

int main(int argc, char* argv[])
{
    return EndProcess(runWindow(argc, argv));
}
