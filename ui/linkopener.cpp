#include "ui/linkopener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>

namespace {

// QProcess reports a failed start as "<call>: <the system's text for the
// error number>"; this finds the number whose text it is, or 0.
int ErrnoOfStartFailure(const QString& errorString)
{
    const qsizetype colon = errorString.indexOf(QLatin1String(": "));
    const QString reason = colon < 0 ? errorString : errorString.mid(colon + 2);
    for (int number = 1; number < 256; ++number) {
        if (reason == qt_error_string(number) || reason == QString::fromLocal8Bit(std::strerror(number)))
            return number;
    }
    return 0;
}

} // namespace

int LinkOpenCode::fromErrno(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT: return FileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return PathNotFound;
    case EACCES:
    case EPERM: return AccessDenied;
    case ENOMEM: return OutOfMemory;
    case ENOEXEC:
    case ELIBBAD: return BadFormat;
    case ETXTBSY: return SharingViolation;
    case EAGAIN:
    case EMFILE:
    case ENFILE: return OutOfResources;
    case ELIBACC: return LibraryNotFound;
    default: return -errorNumber;
    }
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
    const int number = ErrnoOfStartFailure(process.errorString());
    return number != 0 ? LinkOpenCode::fromErrno(number) : LinkOpenCode::UnknownStartFailure;
}

LinkOpener& DefaultLinkOpener()
{
    static SystemLinkOpener opener;
    return opener;
}
