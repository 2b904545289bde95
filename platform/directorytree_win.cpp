#include "platform/directorytree.h"

#include <QDir>

#include <string>

#include <windows.h>

namespace {

bool isDotOrDotDot(const wchar_t* name)
{
    return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

// Removes one entry that is not a directory to descend into: a file, or a
// link of either kind as the link itself (a link to a directory is a
// directory entry of its own and goes with RemoveDirectoryW, which never
// touches what it points at).
bool removeEntry(const std::wstring& path, DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return ::RemoveDirectoryW(path.c_str()) != 0;
    return ::DeleteFileW(path.c_str()) != 0;
}

// Empties the directory at path and returns whether every entry went.
// Reparse points (symbolic links, junctions, mount points) are removed as
// entries and never descended into, so nothing outside the tree is touched.
bool emptyDirectory(const std::wstring& path)
{
    WIN32_FIND_DATAW entry = {};
    const HANDLE search = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    bool everything = true;
    do {
        if (isDotOrDotDot(entry.cFileName))
            continue;
        const std::wstring child = path + L"\\" + entry.cFileName;
        const DWORD attributes = entry.dwFileAttributes;
        const bool plainDirectory =
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if (plainDirectory) {
            if (!emptyDirectory(child) || !::RemoveDirectoryW(child.c_str()))
                everything = false;
        } else if (!removeEntry(child, attributes)) {
            everything = false;
        }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return everything;
}

std::wstring nativeWithoutTrailingSeparators(const QString& path)
{
    std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    while (native.size() > 1 && native.back() == L'\\')
        native.pop_back();
    return native;
}

} // namespace

bool DeleteDirectoryTree(const QString& path)
{
    const std::wstring native = nativeWithoutTrailingSeparators(path);
    if (native.empty())
        return false;
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return removeEntry(native, attributes);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    emptyDirectory(native);
    return ::RemoveDirectoryW(native.c_str()) != 0;
}

void RemoveEmptyDirectory(const QString& path)
{
    ::RemoveDirectoryW(nativeWithoutTrailingSeparators(path).c_str());
}
