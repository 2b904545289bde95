// The parts of ReplacementFile that are the same on every system: how a
// failure is told, and that a failed or abandoned replacement leaves no
// temporary file behind.
#include "platform/replacementfile.h"

#include "platform/fileerror.h"

ReplacementFile::~ReplacementFile()
{
    discard();
}

bool ReplacementFile::isOpen() const
{
    return m_fd >= 0;
}

bool ReplacementFile::commit()
{
    if (!isOpen())
        return fail(NotOpenError);
    const int error = moveIntoPlace();
    if (error != 0) {
        discard();
        return fail(error);
    }
    closeAll();
    return true;
}

void ReplacementFile::discard()
{
    closeTemporary();
    removeTemporary();
    closeAll();
}

bool ReplacementFile::fail(int systemError)
{
    m_error = FileError::fromSystemError(systemError, m_target);
    return false;
}
