#include "support/profilesandbox.h"

#include <QDir>

// The profile store is the registry, which cannot be pointed elsewhere for
// one process; the store's own setting QUORVELL_PROFILE_DIR keeps it in a
// file of the sandbox instead. The registry itself is tested on its own
// (platformwin_test.cpp).
bool EnterProfileSandbox(const QString& root)
{
    const QString config = root + QStringLiteral("/config");
    if (!QDir().mkpath(config))
        return false;
    qputenv("QUORVELL_PROFILE_DIR", config.toUtf8());
    return true;
}
