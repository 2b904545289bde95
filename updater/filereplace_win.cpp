/*
 * Reads whole files and replaces a file by a longer version of itself, using the Win32 API. The
 * original stays open and closed to writers while its bytes go through a 64 KiB buffer into a new
 * file beside it; the tail follows, then a flush. Both handles are closed before the final rename,
 * which does its own write-through, so no directory sync follows and the caller's warning is left
 * untouched. Paths are converted to wide text for each system call that takes one.
 */
#include "updater/filereplace.h"

#include "updater/widetext_win.h"

#include <string>

namespace {

class Handle
{
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_handle; }
    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle)
    {
        close();
        m_handle = handle;
    }
    // Returns true when nothing is open, so it may be called again; the destructor then finds the
    // handle already given up.
    bool close()
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return true;
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != 0;
    }

private:
    HANDLE m_handle;
};

// Removes the copy unless it has been installed.
class CopyGuard
{
public:
    explicit CopyGuard(std::wstring path) : m_path(std::move(path)) {}
    ~CopyGuard()
    {
        if (!m_installed)
            ::DeleteFileW(m_path.c_str());
    }
    CopyGuard(const CopyGuard&) = delete;
    CopyGuard& operator=(const CopyGuard&) = delete;

    void installed() { m_installed = true; }

private:
    std::wstring m_path;
    bool m_installed = false;
};

bool writeAll(HANDLE handle, const char* data, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, and a plain cast would turn 4 GiB into 0. Pieces of at
        // most 1 GiB avoid that: 3 GiB goes out in three calls if each is written in full.
        const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        // A successful call that writes nothing counts as a failure, since the loop would
        // otherwise never end.
        if (!::WriteFile(handle, data, piece, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Opens a file on a disk (no device, pipe, directory or link) for reading.
// Others may read it meanwhile but not write it.
std::string openDiskFile(const std::string& path, Handle* file, std::uint64_t* length)
{
    // The reparse flag opens a link itself rather than its target, which lets the attribute test
    // below see and refuse it. The open also fails while another process has the file open for
    // writing.
    file->reset(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file->isOpen())
        return Failure("cannot open " + path);
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(file->get(), &info))
        return Failure("cannot examine " + path);
    if (::GetFileType(file->get()) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return path + " is not a regular file";
    *length = std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return {};
}

// Copies exactly length bytes; a source that ends early counts as an error.
std::string copyBytes(HANDLE from, HANDLE to, std::uint64_t length, const std::string& fromPath,
                      const std::string& toPath)
{
    std::string buffer(1 << 16, '\0');
    while (length > 0) {
        // The request is capped by what is left, so exactly the expected length is copied and the
        // tail starts right behind it.
        const DWORD want = length < buffer.size() ? static_cast<DWORD>(length) : DWORD(buffer.size());
        DWORD got = 0;
        if (!::ReadFile(from, buffer.data(), want, &got, nullptr))
            return Failure("cannot read " + fromPath);
        // A successful read of zero bytes means the end of the file, here before length was used
        // up.
        if (got == 0)
            return fromPath + " became shorter while it was being copied";
        if (!writeAll(to, buffer.data(), got))
            return Failure("cannot write " + toPath);
        length -= got;
    }
    return {};
}

std::string directoryOf(const std::string& path)
{
    // Both separators count. The result has no trailing one, so "C:\app.exe" gives "C:", and the
    // caller adds a backslash before the copy's name.
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

std::string baseNameOf(const std::string& path)
{
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

} // namespace

std::string ReadWholeFile(const std::string& path, std::string* text)
{
    Handle file;
    std::uint64_t length = 0;
    if (std::string error = openDiskFile(path, &file, &length); !error.empty())
        return error;
    // A failed open leaves the caller's text as it was; after a read error it holds the part read
    // so far.
    text->clear();
    char buffer[1 << 14];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            return Failure("cannot read " + path);
        if (got == 0)
            return {};
        text->append(buffer, got);
    }
}

// A running program's file cannot be written or replaced on Windows; the
// caller has waited for the tool to end. The copy is installed with one
// rename that replaces the original and is written through to the disk
// before it returns, so a crash or a power loss leaves the old file or the
// new one, whole.
std::string ReplaceWithAppended(const std::string& path, std::uint64_t expectedLength, std::string_view tail,
                                std::string*)
{
    Handle original;
    std::uint64_t length = 0;
    if (std::string error = openDiskFile(path, &original, &length); !error.empty())
        return error;
    // Writers stay shut out while the original is open, so a length that matches here still holds
    // during the copying.
    if (length != expectedLength)
        return path + " changed while it was being updated";
    // The operator's mark that the program must stay as it is.
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass for read-only, so it is excluded
    // first; a failed query does not stop the update.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return path + " is read-only";

    const std::string directory = directoryOf(path);
    std::string copyPath;
    Handle copy;
    // For "C:\tools\app.exe" in process 1234 the first name is "C:\tools\.app.exe.update-1234-0".
    // CREATE_NEW refuses an existing file, so a leftover is not overwritten and the next number is
    // tried, up to 99. Any other error ends the loop at once, as a new name would not help.
    for (int attempt = 0; attempt < 100 && !copy.isOpen(); ++attempt) {
        copyPath = directory + "\\." + baseNameOf(path) + ".update-" +
                   std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt);
        copy.reset(::CreateFileW(Wide(copyPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!copy.isOpen() && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (!copy.isOpen())
        return Failure("cannot create a copy of " + path + " in " + directory);
    CopyGuard guard(Wide(copyPath));

    std::string error = copyBytes(original.get(), copy.get(), expectedLength, path, copyPath);
    if (!error.empty())
        return error;
    if (!writeAll(copy.get(), tail.data(), tail.size()))
        return Failure("cannot write " + copyPath);
    // Flushed before the rename, so the final name cannot come to stand for contents that are not
    // on the disk yet.
    if (!::FlushFileBuffers(copy.get()))
        return Failure("cannot sync " + copyPath);
    // The copy was opened without sharing, so it has to be closed before it can be renamed.
    if (!copy.close())
        return Failure("cannot write " + copyPath);
    // Windows can refuse to replace a file that is still open, so the original's handle is given
    // up just before the rename.
    original.close();
    if (!::MoveFileExW(Wide(copyPath).c_str(), Wide(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Failure("cannot replace " + path);
    guard.installed();
    return {};
}
