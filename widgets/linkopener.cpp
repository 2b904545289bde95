#include "widgets/linkopener.h"

#include "platform/starterror.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

int LinkOpenCode::fromErrno(int errorNumber)
{
    switch (StartError::reasonOf(errorNumber)) {
    case StartError::Reason::FileNotFound: return FileNotFound;
    case StartError::Reason::PathNotFound: return PathNotFound;
    case StartError::Reason::AccessDenied: return AccessDenied;
    case StartError::Reason::OutOfMemory: return OutOfMemory;
    case StartError::Reason::BadFormat: return BadFormat;
    case StartError::Reason::SharingViolation: return SharingViolation;
    case StartError::Reason::OutOfResources: return OutOfResources;
    case StartError::Reason::LibraryNotFound: return LibraryNotFound;
    case StartError::Reason::Other: break;
    }
    return -errorNumber;
}

SystemLinkOpener::SystemLinkOpener(QString webPageOpener) : m_webPageOpener(std::move(webPageOpener))
{
}

int SystemLinkOpener::open(const QString& address)
{
    // An address without a scheme ("host.example.org") is meant for the web.
    const QUrl url = QUrl::fromUserInput(address);
    if (address.trimmed().isEmpty() || !url.isValid())
        return LinkOpenCode::FileNotFound;
    if (openThroughDesktop(url))
        return LinkOpenCode::Opened;
    return startWebPageOpener(url.toString(QUrl::FullyEncoded));
}

bool SystemLinkOpener::openThroughDesktop(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

int SystemLinkOpener::startWebPageOpener(const QString& address)
{
    QString program = m_webPageOpener;
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || !QFileInfo::exists(program))
        return LinkOpenCode::NoAssociation;

    // The address is a URL with a scheme (see open), so the opener cannot
    // take it for an option.
    QProcess process;
    process.setProgram(program);
    process.setArguments({address});
    if (process.startDetached())
        return LinkOpenCode::Opened;
    const int number = StartError::errorNumberOf(process.errorString());
    return number != 0 ? LinkOpenCode::fromErrno(number) : LinkOpenCode::UnknownStartFailure;
}

LinkOpener& DefaultLinkOpener()
{
    static SystemLinkOpener opener;
    return opener;
}
