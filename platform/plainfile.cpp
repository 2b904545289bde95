// The parts of PlainFile that are the same on every system.
#include "platform/plainfile.h"

#include "platform/fileerror.h"

bool PlainFile::readExactly(void* buffer, std::int64_t size)
{
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        std::int64_t n = 0;
        if (!read(bytes, size, &n))
            return false;
        if (n == 0) {
            m_error = FileError::text(FileError::Cause::EndOfFile, m_path);
            return false;
        }
        bytes += n;
        size -= n;
    }
    return true;
}
