#pragma once

#include <QString>

class QUrl;

// Opening a link's address, with the result told as a code that the link
// label turns into a message for the operator: above 32 the address was
// handed to a program that shows it; 32 and below a failure, one of
// LinkOpenCode's values or a negative error number that has no code of its
// own. The link label takes any LinkOpener, so tests never start a browser.

namespace LinkOpenCode {
inline constexpr int OutOfResources = 0;
inline constexpr int FileNotFound = 2;
inline constexpr int PathNotFound = 3;
inline constexpr int AccessDenied = 5;
inline constexpr int OutOfMemory = 8;
inline constexpr int BadFormat = 11;
inline constexpr int SharingViolation = 26;
inline constexpr int AssociationIncomplete = 27;
inline constexpr int DdeTimeout = 28;
inline constexpr int DdeFailed = 29;
inline constexpr int DdeBusy = 30;
inline constexpr int NoAssociation = 31;
inline constexpr int LibraryNotFound = 32;
// A program start that failed for a reason the system did not tell.
inline constexpr int UnknownStartFailure = -1;
// Any value above 32 is a success; this is the one our openers return.
inline constexpr int Opened = 33;

// The code for an error number of a failed program start: the nearest code
// where one fits, else the negated error number (never -1: EPERM has a code).
int fromErrno(int errorNumber);
} // namespace LinkOpenCode

class LinkOpener
{
public:
    virtual ~LinkOpener() = default;
    virtual int open(const QString& address) = 0;
};

// Opens the address through the desktop (QDesktopServices::openUrl). When
// the desktop cannot, the system's web-page opener ("xdg-open" from the
// search path, or a program given by path) is started detached with the
// address as its one argument, never through a shell. When there is no such
// opener either, the desktop's failure stands: no program is associated
// with the address.
class SystemLinkOpener : public LinkOpener
{
public:
    explicit SystemLinkOpener(QString webPageOpener = QStringLiteral("xdg-open"));
    int open(const QString& address) override;

protected:
    // QDesktopServices::openUrl; a seam for tests of the fallback.
    virtual bool openThroughDesktop(const QUrl& url);

private:
    int startWebPageOpener(const QString& address);

    QString m_webPageOpener;
};

// The opener that links use until they are given another one.
LinkOpener& DefaultLinkOpener();
