// The part of the start errors that every system shares: finding the error
// number in QProcess's text. The numbers and their wordings are the system's
// own, in starterror_unix.cpp and starterror_win.cpp.
#include "platform/starterror.h"

#include "platform/starterror_p.h"

namespace StartError {

int errorNumberOf(const QString& processErrorString)
{
    // QProcess words a failed start with the system's text for the number.
    const qsizetype colon = processErrorString.indexOf(QLatin1String(": "));
    const QString reason = colon < 0 ? processErrorString : processErrorString.mid(colon + 2);
    for (int number = 1; number < errorNumberEnd(); ++number) {
        if (isWordingOf(reason, number))
            return number;
    }
    return 0;
}

} // namespace StartError
