#include "platform/serialbyid.h"

// Windows gives serial adapters no stable names of this kind: a COM number
// stays with an adapter through the system's own records, so there is no
// other name to tell.
namespace SerialById {

QString nameOf(const QString&, const QString&)
{
    return QString();
}

} // namespace SerialById
