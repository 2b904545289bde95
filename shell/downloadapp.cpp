/*
 * Names the application to Qt, then runs the main window modally; when OnInitDialog fails, the
 * dialog is not executed and the exit code is 1.
 */
#include "shell/downloadapp.h"

#include "platform/profilestore.h"
#include "widgets/downloaddlg.h"

#include <QCoreApplication>

CDownloadApp::CDownloadApp()
{
    QCoreApplication::setOrganizationName(QLatin1String(ProfileStore::OrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(ProfileStore::ApplicationName));
}

int CDownloadApp::InitInstance(const ShellServices& services)
{
    CDownloadDlg dialog(services);
    if (!dialog.OnInitDialog())
        return 1;
    dialog.exec();
    return 0;
}
