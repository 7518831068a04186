#include "platform.h"
#include "systemfunction_win.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <windows.h>

const char viewerPath32[] = "Win32\\quorel_cdrom.exe";
const char viewerPath64[] = "Win64\\quorel_cdrom.exe";

bool isWow64()
{
#if defined(_WIN64)
    // A 64-bit process proves a 64-bit Windows; WOW64 would answer false here.
    return true;
#else
    // Looked up at run time: Windows before XP SP2 has no IsWow64Process.
    // WINAPI matters: without it the 32-bit call leaves the stack unbalanced.
    typedef BOOL(WINAPI * IsWow64ProcessFunction)(HANDLE, PBOOL);
    BOOL wow64 = FALSE;
    HMODULE kernel = GetModuleHandleA("kernel32");
    const IsWow64ProcessFunction isWow64Process = systemFunction<IsWow64ProcessFunction>(kernel, "IsWow64Process");
    if (!isWow64Process)
        return false;
    if (!isWow64Process(GetCurrentProcess(), &wow64))
        throw std::runtime_error("Unknown error");
    return wow64 != FALSE;
#endif
}

LocalTime localTimeNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return { now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds };
}

namespace {

// The system's text for an error, UTF-8, without the line end it comes with.
std::string systemText(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string utf8;
    if (length > 0) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
        utf8.resize(size_t(bytes));
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), &utf8[0], bytes, nullptr, nullptr);
    }
    LocalFree(text);
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' '))
        utf8.pop_back();
    return utf8.empty() ? "unknown error" : utf8;
}

std::string failure(DWORD error)
{
    return std::to_string(error) + ' ' + systemText(error);
}

// This program's folder, with its separator at the end.
std::wstring ownFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

} // namespace

LibraryEntry loadEntryBeside(const char *fileName, const char *entryName, std::string &why)
{
    const std::wstring folder = ownFolder();
    if (folder.empty()) {
        why = failure(GetLastError());
        return nullptr;
    }
    std::wstring path = folder;
    for (const char *c = fileName; *c; ++c)
        path += wchar_t(static_cast<unsigned char>(*c));
    // No "insert the disc" or "cannot find" boxes while the library and the DLLs it
    // needs come off the medium: a failure is reported, and the program ends.
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    // The altered search path finds the library's own DLLs beside it, not in the working folder.
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = GetLastError();
    SetThreadErrorMode(previous, nullptr);
    if (!library) {
        why = failure(error);
        return nullptr;
    }
    const LibraryEntry entry = systemFunction<LibraryEntry>(library, entryName);
    if (!entry)
        why = failure(GetLastError());
    return entry;
}

void writeDebugChannel(const char *line)
{
    OutputDebugStringA(line);
}

// A GUI program has no console streams to fill in and no SIGPIPE; a console's
// Ctrl-C never reaches a viewer started by a GUI launcher.
void prepareProcess()
{
}

void prepareViewerProcess()
{
}

FileIdentity fileIdentity(const char *)
{
    // Named pipes leave nothing behind to be told apart.
    return FileIdentity();
}

bool isChannelHeld(const char *address)
{
    // Waits 1 ms for a free instance of the pipe and connects to none. Only a
    // pipe that does not exist is free: one whose instances are all busy times
    // out instead, and that one is held as well.
    const std::string pipe = std::string("\\\\.\\pipe\\") + address;
    if (WaitNamedPipeA(pipe.c_str(), 1))
        return true;
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

namespace {

// In the global name space, as pipe names are the machine's: launchers of other
// sessions and users meet the same claim. A mutex's name takes no backslash
// after its prefix.
std::string claimName(const char *key)
{
    std::string name = "Global\\QuorelLoader-channel-";
    for (const char *c = key; *c; ++c)
        name += *c == '\\' ? '/' : *c;
    return name;
}

} // namespace

ChannelClaim::Outcome ChannelClaim::take(const char *key, int milliseconds)
{
    release();
    const std::string name = claimName(key);
    const DWORD allowed = milliseconds > 0 ? DWORD(milliseconds) : 0;
    const DWORD start = GetTickCount();
    for (;;) {
        // Without security attributes the handle is not inherited by the viewer.
        HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
        const DWORD spent = GetTickCount() - start;
        const DWORD left = spent < allowed ? allowed - spent : 0;
        if (mutex) {
            const DWORD waited = WaitForSingleObject(mutex, left);
            // A holder that was killed leaves its mutex abandoned, to the next one.
            if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
                handle = static_cast<long long>(reinterpret_cast<std::intptr_t>(mutex));
                return Taken;
            }
            CloseHandle(mutex);
            return waited == WAIT_TIMEOUT ? TimedOut : Unavailable;
        }
        // Another user's claim, which this one may not open: it goes with its
        // last holder's handle.
        if (GetLastError() != ERROR_ACCESS_DENIED)
            return Unavailable;
        if (left == 0)
            return TimedOut;
        Sleep(left < 10 ? left : 10);
    }
}

void ChannelClaim::release()
{
    if (handle == -1)
        return;
    HANDLE mutex = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    handle = -1;
}
