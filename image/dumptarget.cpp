#include "image/dumptarget.h"

#include "platform/fileerror.h"
#include "platform/filekind.h"

QString CheckDumpTarget(const QString& path)
{
    const QString refusal = FileError::undecodedName(path);
    return refusal.isEmpty() ? RefusalUnlessFile(path) : refusal;
}
