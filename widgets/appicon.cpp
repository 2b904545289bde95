#include "widgets/appicon.h"

// Outside any namespace, as Q_INIT_RESOURCE requires: the resource file is
// compiled into a static library, whose registration the linker would drop
// unless something refers to it.
static void InitQuorvellResources()
{
    Q_INIT_RESOURCE(quorvell);
}

QIcon ApplicationIcon()
{
    InitQuorvellResources();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/quorvell-%1.png").arg(size), QSize(size, size));
    return icon;
}
