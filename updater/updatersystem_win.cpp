#include "updater/updatersystem.h"

#include "config/blockformat.h"
#include "updater/widetext_win.h"

#include <algorithm>
#include <cwctype>

#include <shellapi.h>
#include <tlhelp32.h>

namespace {

// Paths compared as Windows compares them: separators alike, case aside.
std::wstring comparable(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'/', L'\\');
    std::transform(path.begin(), path.end(), path.begin(), [](wchar_t c) { return std::towlower(c); });
    return path;
}

std::wstring fullPath(const std::wstring& path)
{
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    full.resize(length);
    return full;
}

// The file a handle stands for, after every link, without the "\\?\" that
// the system puts in front.
std::wstring finalPath(HANDLE file)
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    if (length == 0 || length >= path.size())
        return std::wstring();
    path.resize(length);
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

// Handles, with the right to wait for them, of every other process that
// runs the executable.
std::vector<HANDLE> processesRunning(const std::wstring& executable)
{
    std::vector<HANDLE> running;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return running;
    const std::wstring wanted = comparable(executable);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == ::GetCurrentProcessId() || entry.th32ProcessID == 0)
            continue;
        const HANDLE process =
            ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        wchar_t image[MAX_PATH * 4];
        DWORD length = sizeof image / sizeof image[0];
        if (::QueryFullProcessImageNameW(process, 0, image, &length) &&
            comparable(std::wstring(image, length)) == wanted && running.size() < MAXIMUM_WAIT_OBJECTS)
            running.push_back(process);
        else
            ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return running;
}

void closeAll(std::vector<HANDLE>* handles)
{
    for (HANDLE handle : *handles)
        ::CloseHandle(handle);
    handles->clear();
}

// Waits on the processes' handles until none of them runs the executable,
// for at most limitMs. Another instance started meanwhile is waited for too.
bool waitForExit(const std::string& path, std::uint64_t limitMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + limitMs;
    std::vector<HANDLE> running = processesRunning(Wide(path));
    if (!running.empty())
        // Tests wait for this line to know that the wait has begun.
        Say("waiting for " + path + " to exit");
    while (!running.empty()) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD remaining =
            now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 0xFFFFFFF0));
        const DWORD result =
            ::WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, remaining);
        closeAll(&running);
        if (result == WAIT_TIMEOUT) {
            Say(path + " is still running; close it and save or restore the configuration again");
            return false;
        }
        if (result == WAIT_FAILED) {
            Say(Failure("cannot wait for " + path + " to exit"));
            return false;
        }
        running = processesRunning(Wide(path));
    }
    return true;
}

// A name that only updaters for the same executable share.
std::wstring holdName(const std::string& executable)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : comparable(Wide(executable))) {
        hash ^= static_cast<std::uint64_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t text[32];
    ::wsprintfW(text, L"%08x%08x", static_cast<unsigned>(hash >> 32), static_cast<unsigned>(hash));
    return L"Local\\quorvell-updater-" + std::wstring(text);
}

} // namespace

std::vector<std::string> CommandArguments(int, char**)
{
    // The system's own command line in UTF-16: the C library's argv has
    // passed through the ANSI code page.
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i)
        arguments.push_back(Utf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

bool ResolveExecutable(const std::string& given, std::string* resolved)
{
    const std::wstring full = fullPath(Wide(given));
    const HANDLE file = ::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Say(Failure("cannot find the executable " + given));
        return false;
    }
    const std::wstring final = finalPath(file);
    ::CloseHandle(file);
    *resolved = Utf8(final.empty() ? full : final);
    if (comparable(Wide(*resolved)) != comparable(Wide(given)))
        Say(given + " resolves to " + *resolved + "; updating that file");
    return true;
}

// The executable is held with a mutex named after it, which the system
// releases when this process ends.
bool WaitAndHold(const std::string& path, std::uint64_t limitMs, std::uint64_t* length)
{
    const HANDLE hold = ::CreateMutexW(nullptr, FALSE, holdName(path).c_str());
    if (!hold) {
        Say(Failure("cannot hold " + path + " against other updates"));
        return false;
    }
    const DWORD held =
        ::WaitForSingleObject(hold, static_cast<DWORD>(std::min<std::uint64_t>(limitMs, 0xFFFFFFF0)));
    if (held != WAIT_OBJECT_0 && held != WAIT_ABANDONED) {
        Say(path +
            " is being updated by another update that does not end; the configuration was not changed");
        return false;
    }
    if (!waitForExit(path, limitMs))
        return false;
    WIN32_FILE_ATTRIBUTE_DATA info = {};
    if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &info)) {
        Say(Failure("cannot examine " + path));
        return false;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        Say(path + " is not a regular file");
        return false;
    }
    *length = std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return true; // the mutex stays held until this process ends
}

std::string DirectoryOf(const std::string& path)
{
    return path.substr(0, path.find_last_of("\\/") + 1);
}

bool Restart(const std::string& executable)
{
    const std::wstring program = Wide(executable);
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        Say(Failure("cannot start " + executable));
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

void LeaveFailureReport(const std::string& text)
{
    wchar_t self[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
    if (length == 0 || length >= sizeof self / sizeof self[0])
        return;
    const std::string path = DirectoryOf(Utf8(std::wstring(self, length))) + ConfigBlock::UpdaterFailureName;
    const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}
