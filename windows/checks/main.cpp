// Checks the Windows half of the platform layer (app/platform_win.cpp) and the
// copy of the C runtime's generator (app/crtrandom.h) on Windows or under wine:
// the bitness answer, the viewer paths, the channel token against the C runtime's
// own srand()/rand(), whether a channel name is held, the claim on the channel
// names between processes (held, contended, left by a killed holder), and that
// trace lines reach the debugger output channel whole, both as a debugger sees
// them and as a debug output listener sees them, and loading a library as the
// program of two parts loads the launcher's (the error mode, the failure).
// Prints one PASS/FAIL line per check and exits non-zero on any failure.
//
// "quorel_wincheck --expect-wow64 true|false" checks the bitness answer against
// the caller's, who knows which kind of system it runs on.
// "quorel_wincheck --emit HEX..." is the child that the check starts under its
// own debugger: it writes each hex-encoded line through writeDebugChannel().
// "quorel_wincheck --claim ..." is a claimer that the claim checks start (see
// claimChild).

#include "checkreport.h"
#include "crtrandom.h"
#include "frameplacement.h"
#include "libraryloader.h"
#include "platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char applicationName[] = "QuorelLoader";
// The launcher's loading text with a Polish tail, UTF-8 ("zażółć").
const char loadingMessage[] = "Trwa wczytywanie badania ... za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87";
// Well past the few hundred bytes that a fixed buffer or a log formatter might keep.
const char longMessagePiece[] = "d\xc5\x82ugi wiersz za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85 ja\xc5\xba\xc5\x84 ";
const int longMessageRepeats = 150;

const std::uint32_t tokenSeed = 4294967295u;
const int expectedToken = 35;

// A check that cannot run here; not counted.
void skip(const char *name, const std::string &why)
{
    std::printf("SKIP %s: %s\n", name, why.c_str());
    std::fflush(stdout);
}

// Quoted and escaped like wine's debug output, so both can be compared by eye.
std::string escaped(const std::string &text, std::size_t limit = std::string::npos)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < ' ' || c >= 127) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0x0f];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    if (text.size() > limit)
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// "dd-MM-yyyy hh:mm:ss.zzz <application name> <message>\r\n", as the launcher's trace writes it.
std::string traceLine(const std::string &message)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02u-%02u-%04u %02u:%02u:%02u.%03u", unsigned(now.wDay), unsigned(now.wMonth),
                  unsigned(now.wYear), unsigned(now.wHour), unsigned(now.wMinute), unsigned(now.wSecond),
                  unsigned(now.wMilliseconds));
    return std::string(stamp) + ' ' + applicationName + ' ' + message + "\r\n";
}

std::string toHex(const std::string &bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 0x0f];
    }
    return out;
}

bool fromHex(const char *text, std::string &bytes)
{
    bytes.clear();
    const std::size_t length = std::strlen(text);
    if (length % 2 != 0)
        return false;
    for (std::size_t i = 0; i < length; i += 2) {
        char pair[3] = { text[i], text[i + 1], '\0' };
        char *end = nullptr;
        const long value = std::strtol(pair, &end, 16);
        if (end != pair + 2)
            return false;
        bytes += static_cast<char>(value);
    }
    return true;
}

// expected: the answer this system must give, as the caller knows it ("true" or
// "false"), or null to derive it from the system's own view of the processor.
void checkBitness(const char *expectedAnswer)
{
    bool answer = false;
    try {
        answer = isWow64();
    } catch (const std::runtime_error &error) {
        report(false, "bitness", std::string("isWow64() threw \"") + error.what() + "\"");
        return;
    }
#if defined(_WIN64)
    bool expected = true;
    std::string how = "64-bit build, answered without asking the system";
#else
    // The system's own view of the processor, independent of the WOW64 probe.
    SYSTEM_INFO native;
    GetNativeSystemInfo(&native);
    bool expected = native.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
    std::string how = "32-bit build, native processor architecture " + std::to_string(native.wProcessorArchitecture);
#endif
    // The caller's answer catches a system that is not the one it was meant to be
    // (a 32-bit wine prefix that came out 64-bit), which the system's own view cannot.
    if (expectedAnswer) {
        expected = std::strcmp(expectedAnswer, "true") == 0;
        how += std::string(", ") + expectedAnswer + " expected by the caller";
    }
    report(answer == expected, "bitness",
           how + "; isWow64() = " + (answer ? "true" : "false") + ", expected " + (expected ? "true" : "false"));
}

void checkViewerPaths()
{
    const bool ok = std::strcmp(viewerPath32, "Win32\\quorel_cdrom.exe") == 0
        && std::strcmp(viewerPath64, "Win64\\quorel_cdrom.exe") == 0;
    report(ok, "viewer paths", escaped(viewerPath32) + " and " + escaped(viewerPath64));
}

void checkToken()
{
    CrtRandom ours(tokenSeed);
    std::srand(tokenSeed);
    const int token = ours.next();
    const int runtime = std::rand();
    report(token == expectedToken && runtime == expectedToken, "channel token",
           "CrtRandom(4294967295).next() = " + std::to_string(token) + ", srand(4294967295u); rand() = "
               + std::to_string(runtime) + ", expected " + std::to_string(expectedToken));
}

void checkGeneratorAgainstRuntime()
{
    const std::uint32_t seeds[] = { tokenSeed, 0u, 1u, 12345u, 2147483648u, 4294967294u };
    const int draws = 1000;
    for (std::uint32_t seed : seeds) {
        CrtRandom ours(seed);
        std::srand(seed);
        int mismatch = -1;
        int oursValue = 0;
        int runtimeValue = 0;
        for (int i = 0; i < draws && mismatch < 0; ++i) {
            oursValue = ours.next();
            runtimeValue = std::rand();
            if (oursValue != runtimeValue)
                mismatch = i;
        }
        const std::string name = "seed " + std::to_string(seed);
        if (mismatch < 0)
            report(true, "generator", name + ": " + std::to_string(draws) + " draws equal to the C runtime's rand()");
        else
            report(false, "generator", name + ": draw " + std::to_string(mismatch) + " is " + std::to_string(oursValue)
                       + ", the C runtime's rand() gives " + std::to_string(runtimeValue));
    }
}

// A pipe name of this run's own, so that nothing else on the machine holds it.
std::string ownPipeName(const char *what)
{
    return std::string("quorel-wincheck-") + what + "-" + std::to_string(GetCurrentProcessId());
}

// The channel's liveness as the launcher asks it: a name nobody listens on is
// free; one with a waiting pipe server is held, and the server sees no client;
// one whose only instance is busy with a client is held too.
void checkChannelHeld()
{
    const std::string free = ownPipeName("free");
    const bool freeHeld = isChannelHeld(free.c_str());
    report(!freeHeld, "channel held", free + ", nobody listening: " + (freeHeld ? "held" : "free"));

    const std::string listening = ownPipeName("listening");
    HANDLE server = CreateNamedPipeA(("\\\\.\\pipe\\" + listening).c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) {
        report(false, "channel held", "cannot create the pipe server (error " + std::to_string(GetLastError()) + ")");
        return;
    }
    const bool listeningHeld = isChannelHeld(listening.c_str());
    // A nonblocking server tells at once whether a client has come.
    const BOOL connected = ConnectNamedPipe(server, nullptr);
    const DWORD state = GetLastError();
    const bool untouched = !connected && state == ERROR_PIPE_LISTENING;
    report(listeningHeld && untouched, "channel held",
           listening + ", a server listening: " + (listeningHeld ? "held" : "free") + ", "
               + (untouched ? "no client came" : "a client came (error " + std::to_string(state) + ")"));

    HANDLE client = CreateFileA(("\\\\.\\pipe\\" + listening).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        report(false, "channel held", "cannot connect a client (error " + std::to_string(GetLastError()) + ")");
    } else {
        const bool busyHeld = isChannelHeld(listening.c_str());
        report(busyHeld, "channel held", listening + ", its one instance busy: " + (busyHeld ? "held" : "free"));
        CloseHandle(client);
    }
    CloseHandle(server);
}

// This program's own path, to start copies of it.
std::wstring ownPath()
{
    std::vector<wchar_t> self(32768);
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), DWORD(self.size()));
    return length == 0 || length >= self.size() ? std::wstring() : std::wstring(self.data(), length);
}

// Starts a copy of this program with the given arguments and creation flags;
// false, with the system's error left for GetLastError, when it cannot.
bool startCopy(const std::wstring &arguments, DWORD flags, PROCESS_INFORMATION &child)
{
    const std::wstring self = ownPath();
    if (self.empty())
        return false;
    std::wstring commandLine = L"\"" + self + L"\" " + arguments;
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // wine now and then fails a start with ERROR_INTERNAL_ERROR (seen in about one
    // run of the claim rounds in ten): such a start is tried again, a little later,
    // twice at most. Any other failure stands.
    for (int attempt = 0;; ++attempt) {
        std::memset(&child, 0, sizeof child);
        if (CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &child))
            return true;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 2)
            return false;
        Sleep(200);
    }
}

std::wstring widened(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

// Exit codes of a claimer: what its take came to.
enum ClaimerExit : DWORD { claimerTook = 0, claimerTimedOut = 1, claimerUnavailable = 2, claimerTrouble = 3 };

// A copy of this program that claims key: "--claim KEY MILLISECONDS HOLD GO
// READY". It opens the manual-reset event GO ("-" for none) and releases the
// semaphore READY once, then waits for GO, so that copies set off by one GO
// claim at the same instant. HOLD is how many milliseconds a claim taken is held,
// or "stay": then it releases READY once more when it holds the claim, and keeps
// it until killed.
int claimChild(char **arguments)
{
    const char *key = arguments[0];
    const int milliseconds = std::atoi(arguments[1]);
    const bool stay = std::strcmp(arguments[2], "stay") == 0;
    HANDLE ready = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, arguments[4]);
    HANDLE go = std::strcmp(arguments[3], "-") == 0 ? nullptr : OpenEventA(SYNCHRONIZE, FALSE, arguments[3]);
    if (!ready || (std::strcmp(arguments[3], "-") != 0 && !go))
        return claimerTrouble;
    ReleaseSemaphore(ready, 1, nullptr);
    if (go && WaitForSingleObject(go, 60000) != WAIT_OBJECT_0)
        return claimerTrouble;
    ChannelClaim claim;
    const ChannelClaim::Outcome outcome = claim.take(key, milliseconds);
    if (outcome == ChannelClaim::TimedOut)
        return claimerTimedOut;
    if (outcome != ChannelClaim::Taken)
        return claimerUnavailable;
    if (stay) {
        ReleaseSemaphore(ready, 1, nullptr);
        Sleep(INFINITE);
    }
    Sleep(DWORD(std::atoi(arguments[2])));
    return claimerTook;
}

// Starts a claimer; its process handle, or null.
HANDLE startClaimer(const std::string &key, int milliseconds, const std::string &hold, const std::string &go,
                    const std::string &ready)
{
    const std::wstring arguments = L"--claim " + widened(key) + L" " + std::to_wstring(milliseconds) + L" "
        + widened(hold) + L" " + widened(go) + L" " + widened(ready);
    PROCESS_INFORMATION child;
    if (!startCopy(arguments, 0, child))
        return nullptr;
    CloseHandle(child.hThread);
    return child.hProcess;
}

// Waits for a claimer's end; its exit code, or claimerTrouble.
DWORD claimerEnd(HANDLE claimer, DWORD milliseconds = 30000)
{
    DWORD code = claimerTrouble;
    if (WaitForSingleObject(claimer, milliseconds) != WAIT_OBJECT_0) {
        TerminateProcess(claimer, claimerTrouble);
        WaitForSingleObject(claimer, 10000);
    } else {
        GetExitCodeProcess(claimer, &code);
    }
    CloseHandle(claimer);
    return code;
}

// Two claimers set off at the same instant, round after round: one takes the
// claim, and the other, waiting less than the first holds it, does not.
void checkClaimContention()
{
    const int rounds = 12;
    const std::string key = ownPipeName("claim");
    const std::string ready = ownPipeName("claim-ready");
    HANDLE readySemaphore = CreateSemaphoreA(nullptr, 0, 16, ready.c_str());
    if (!readySemaphore) {
        report(false, "claim contention", "cannot create the semaphore (error " + std::to_string(GetLastError()) + ")");
        return;
    }
    int clean = 0;
    std::string trouble;
    DWORD slowest = 0;
    for (int round = 0; round < rounds && trouble.empty(); ++round) {
        const std::string go = ownPipeName(("claim-go-" + std::to_string(round)).c_str());
        HANDLE goEvent = CreateEventA(nullptr, TRUE, FALSE, go.c_str());
        HANDLE claimers[2] = { startClaimer(key, 100, "600", go, ready), startClaimer(key, 100, "600", go, ready) };
        if (!goEvent || !claimers[0] || !claimers[1]) {
            trouble = "round " + std::to_string(round + 1) + ": cannot start the claimers (error " + std::to_string(GetLastError()) + ")";
        } else {
            bool waiting = true;
            for (int i = 0; i < 2; ++i)
                waiting = waiting && WaitForSingleObject(readySemaphore, 30000) == WAIT_OBJECT_0;
            const DWORD setOff = GetTickCount();
            SetEvent(goEvent);
            const DWORD first = claimerEnd(claimers[0]);
            const DWORD second = claimerEnd(claimers[1]);
            claimers[0] = claimers[1] = nullptr;
            slowest = std::max<DWORD>(slowest, GetTickCount() - setOff);
            const bool one = (first == claimerTook && second == claimerTimedOut) || (first == claimerTimedOut && second == claimerTook);
            if (!waiting)
                trouble = "round " + std::to_string(round + 1) + ": the claimers did not get ready";
            else if (!one)
                trouble = "round " + std::to_string(round + 1) + ": the claimers ended with " + std::to_string(first) + " and "
                    + std::to_string(second) + " (0 took it, 1 timed out, 2 unavailable, 3 trouble)";
            else
                ++clean;
        }
        for (HANDLE claimer : claimers) {
            if (claimer)
                claimerEnd(claimer, 0);
        }
        if (goEvent)
            CloseHandle(goEvent);
    }
    CloseHandle(readySemaphore);
    report(trouble.empty(), "claim contention",
           std::to_string(clean) + " of " + std::to_string(rounds) + " rounds with exactly one of two claimers taking "
               + key + (trouble.empty() ? "; a round took " + std::to_string(slowest) + " ms at most" : "; " + trouble));
}

// A holder killed while it holds the claim: a claimer that waits for it then, or
// one that comes after, takes it.
void checkClaimOfKilledHolder(bool waiting)
{
    const char *name = waiting ? "claim of a killed holder, a claimer waiting" : "claim of a killed holder, a claimer after";
    const std::string key = ownPipeName(waiting ? "killed-waiting" : "killed-after");
    const std::string ready = ownPipeName(waiting ? "killed-waiting-ready" : "killed-after-ready");
    HANDLE readySemaphore = CreateSemaphoreA(nullptr, 0, 16, ready.c_str());
    HANDLE holder = readySemaphore ? startClaimer(key, 0, "stay", "-", ready) : nullptr;
    // Once at its start, once when it holds the claim.
    const bool holding = holder && WaitForSingleObject(readySemaphore, 30000) == WAIT_OBJECT_0
        && WaitForSingleObject(readySemaphore, 30000) == WAIT_OBJECT_0;
    if (!holding) {
        report(false, name, "the holder did not take the claim (error " + std::to_string(GetLastError()) + ")");
        if (holder)
            claimerEnd(holder, 0);
        if (readySemaphore)
            CloseHandle(readySemaphore);
        return;
    }
    HANDLE next = nullptr;
    if (waiting) {
        next = startClaimer(key, 10000, "0", "-", ready);
        // Started, then some time to be inside its wait; wherever it is, it must take the claim.
        if (next && WaitForSingleObject(readySemaphore, 30000) == WAIT_OBJECT_0)
            Sleep(300);
    }
    const DWORD killed = GetTickCount();
    TerminateProcess(holder, 9);
    WaitForSingleObject(holder, 10000);
    CloseHandle(holder);
    DWORD outcome = claimerTrouble;
    if (waiting) {
        outcome = next ? claimerEnd(next) : claimerTrouble;
    } else {
        ChannelClaim claim;
        const ChannelClaim::Outcome taken = claim.take(key.c_str(), 0);
        outcome = taken == ChannelClaim::Taken ? claimerTook : taken == ChannelClaim::TimedOut ? claimerTimedOut : claimerUnavailable;
    }
    const DWORD after = GetTickCount() - killed;
    CloseHandle(readySemaphore);
    report(outcome == claimerTook && after < 5000, name,
           std::string(outcome == claimerTook ? "taken" : "not taken (" + std::to_string(outcome) + ")") + ", "
               + std::to_string(after) + " ms after the holder was killed");
}

// A claim held here, as a launcher holds it: a claimer of another process times
// out after the time it waits, and takes the claim once it is released.
void checkClaimHeld()
{
    const std::string key = ownPipeName("held");
    const std::string ready = ownPipeName("held-ready");
    HANDLE readySemaphore = CreateSemaphoreA(nullptr, 0, 16, ready.c_str());
    ChannelClaim claim;
    const bool taken = claim.take(key.c_str(), 0) == ChannelClaim::Taken;
    const DWORD start = GetTickCount();
    const DWORD whileHeld = readySemaphore && taken ? claimerEnd(startClaimer(key, 200, "0", "-", ready)) : claimerTrouble;
    const DWORD waited = GetTickCount() - start;
    claim.release();
    const DWORD afterRelease = readySemaphore ? claimerEnd(startClaimer(key, 0, "0", "-", ready)) : claimerTrouble;
    if (readySemaphore)
        CloseHandle(readySemaphore);
    report(taken && whileHeld == claimerTimedOut && waited >= 200 && afterRelease == claimerTook, "claim held",
           std::string(taken ? "taken here" : "not taken here") + "; another process, waiting 200 ms: "
               + (whileHeld == claimerTimedOut ? "timed out" : "ended with " + std::to_string(whileHeld)) + " after "
               + std::to_string(waited) + " ms; after the release: "
               + (afterRelease == claimerTook ? "took it" : "ended with " + std::to_string(afterRelease)));
}

// Compares what arrived at the channel with the line that was written:
// one string, the whole line, then its NUL and nothing after it.
void compareArrived(const char *name, const std::string &written, const std::string &arrived, std::size_t printLimit)
{
    const bool ok = arrived.size() == written.size() + 1 && arrived.compare(0, written.size(), written) == 0
        && arrived.back() == '\0';
    std::string detail = std::to_string(arrived.size()) + " bytes with the NUL, written " + std::to_string(written.size())
        + " + 1: " + escaped(written, printLimit);
    if (!ok) {
        const std::string shown = !arrived.empty() && arrived.back() == '\0' ? arrived.substr(0, arrived.size() - 1) : arrived;
        detail += "; arrived " + escaped(shown, printLimit) + (arrived.empty() || arrived.back() != '\0' ? " without its NUL" : "");
    }
    report(ok, name, detail);
}

// The way a debug output listener (a tool that shows OutputDebugString output
// without debugging the program) sees a line: the shared buffer DBWIN_BUFFER
// with the writer's process id and the string, handed over with two events.
void checkListenerChannel(const std::string &line)
{
    if (IsDebuggerPresent()) {
        skip("listener channel", "a debugger is attached and takes the output instead");
        return;
    }
    const DWORD bufferSize = 4096;
    HANDLE bufferReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    const bool readyExisted = GetLastError() == ERROR_ALREADY_EXISTS;
    HANDLE dataReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    const bool dataExisted = GetLastError() == ERROR_ALREADY_EXISTS;
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bufferSize, "DBWIN_BUFFER");
    const bool mappingExisted = GetLastError() == ERROR_ALREADY_EXISTS;
    void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, bufferSize) : nullptr;

    if (!bufferReady || !dataReady || !view) {
        report(false, "listener channel", "cannot set up the listener's buffer and events (error " + std::to_string(GetLastError()) + ")");
    } else if (readyExisted || dataExisted || mappingExisted) {
        // Another listener runs on this desktop; taking its buffer would confuse both.
        writeDebugChannel(line.c_str());
        skip("listener channel", "another debug output listener is running");
    } else {
        SetEvent(bufferReady);
        writeDebugChannel(line.c_str());
        if (WaitForSingleObject(dataReady, 10000) != WAIT_OBJECT_0) {
            report(false, "listener channel", "nothing arrived in the listener's buffer");
        } else {
            const char *buffer = static_cast<const char *>(view);
            DWORD writer = 0;
            std::memcpy(&writer, buffer, sizeof writer);
            const char *text = buffer + sizeof writer;
            const std::size_t room = bufferSize - sizeof writer;
            const void *nul = std::memchr(text, '\0', room);
            const std::string arrived = nul ? std::string(text, static_cast<const char *>(nul) + 1) : std::string(text, room);
            if (writer != GetCurrentProcessId())
                report(false, "listener channel", "the buffer names process " + std::to_string(writer) + ", not this one");
            else
                compareArrived("listener channel", line, arrived, std::string::npos);
        }
    }
    if (view)
        UnmapViewOfFile(view);
    if (mapping)
        CloseHandle(mapping);
    if (dataReady)
        CloseHandle(dataReady);
    if (bufferReady)
        CloseHandle(bufferReady);
}

// The way a debugger sees the lines: starts this program as a child under its own
// debugger, which writes them, and collects every OUTPUT_DEBUG_STRING_EVENT.
void checkDebuggerChannel(const std::vector<std::string> &lines)
{
    std::wstring arguments = L"--emit";
    for (const std::string &line : lines) {
        const std::string hex = toHex(line);
        arguments += L' ';
        arguments += std::wstring(hex.begin(), hex.end());
    }
    PROCESS_INFORMATION child;
    if (!startCopy(arguments, DEBUG_ONLY_THIS_PROCESS, child)) {
        report(false, "debugger channel", "cannot start the child under the debugger (error " + std::to_string(GetLastError()) + ")");
        return;
    }

    std::vector<std::string> arrived;
    std::vector<bool> wide;
    bool exited = false;
    DWORD exitCode = 0;
    std::string trouble;
    const DWORD start = GetTickCount();
    const DWORD allowed = 60000;
    while (!exited) {
        const DWORD spent = GetTickCount() - start;
        DEBUG_EVENT event;
        if (spent >= allowed || !WaitForDebugEvent(&event, allowed - spent)) {
            trouble = "the child did not finish within a minute";
            break;
        }
        DWORD continuation = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT: {
            // The loader's initial breakpoint is expected; anything else is the child's own.
            const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
            if (code != EXCEPTION_BREAKPOINT && code != 0x4000001F /* STATUS_WX86_BREAKPOINT */)
                continuation = DBG_EXCEPTION_NOT_HANDLED;
            break;
        }
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO &info = event.u.DebugString;
            const std::size_t bytes = std::size_t(info.nDebugStringLength) * (info.fUnicode ? 2 : 1);
            std::string text(bytes, '\0');
            SIZE_T read = 0;
            if (!ReadProcessMemory(child.hProcess, info.lpDebugStringData, &text[0], bytes, &read))
                read = 0;
            text.resize(read);
            arrived.push_back(text);
            wide.push_back(info.fUnicode != 0);
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT:
            exitCode = event.u.ExitProcess.dwExitCode;
            exited = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
    }
    if (!exited) {
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, 10000);
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    if (!trouble.empty() || exitCode != 0) {
        report(false, "debugger channel", trouble.empty() ? "the child ended with " + std::to_string(exitCode) : trouble);
        return;
    }
    report(arrived.size() == lines.size(), "debugger channel",
           std::to_string(arrived.size()) + " strings arrived for " + std::to_string(lines.size()) + " lines written, one call each");
    for (std::size_t i = 0; i < lines.size() && i < arrived.size(); ++i) {
        if (wide[i]) {
            report(false, "debugger channel", "line " + std::to_string(i + 1) + " arrived as a wide string");
            continue;
        }
        compareArrived("debugger channel", lines[i], arrived[i], i == 0 ? std::string::npos : 60);
    }
}

std::string errorModeText(DWORD mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04lx", static_cast<unsigned long>(mode));
    return text;
}

// Loading a library as the two-part program loads the launcher's: during the
// load the thread's error mode keeps the system's boxes off, and afterwards it
// is what it was; a library or an entry that is not there gives 1 and the trace
// line (which the script finds in wine's capture of the debugger channel).
void checkLibraryLoad()
{
    const DWORD quiet = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
    // A mode of the caller's own, which must come back.
    const DWORD callers = SEM_NOGPFAULTERRORBOX;
    DWORD original = 0;
    SetThreadErrorMode(callers, &original);

    int argc = 0;
    const int during = runLibraryEntry(argc, nullptr, "quorel_errormode.dll", "quorelErrorModeAtLoad", nullptr);
    report(DWORD(during) == quiet, "library load, error mode during it",
           errorModeText(DWORD(during)) + ", expected " + errorModeText(quiet));
    report(GetThreadErrorMode() == callers, "library load, error mode after it",
           errorModeText(GetThreadErrorMode()) + ", expected the caller's " + errorModeText(callers));

    const int missing = runLibraryEntry(argc, nullptr, "quorel_missing.dll", "quorelErrorModeAtLoad", nullptr);
    report(missing == 1 && GetThreadErrorMode() == callers, "library missing",
           "status " + std::to_string(missing) + ", error mode after it " + errorModeText(GetThreadErrorMode()));
    std::string why;
    const bool none = loadEntryBeside("quorel_missing.dll", "quorelErrorModeAtLoad", why) == nullptr;
    // ERROR_MOD_NOT_FOUND, with the system's text.
    report(none && why.rfind("126 ", 0) == 0 && why.size() > 4, "library missing, why", escaped(why));

    const bool noEntry = loadEntryBeside("quorel_errormode.dll", "noSuchEntry", why) == nullptr;
    // ERROR_PROC_NOT_FOUND.
    report(noEntry && why.rfind("127 ", 0) == 0 && why.size() > 4, "entry missing, why", escaped(why));

    SetThreadErrorMode(original, nullptr);
}

// Where the first frame stands: where Qt 5.15 puts the launcher's 800 x 600
// window, worked out by hand for each row (the factor is dpi / 96; the work
// area in Qt's pixels is centred on, 10 and 40 pixels allowed for a frame, and
// then kept inside the work area).
void checkPlacement()
{
    struct Row
    {
        const char *name;
        int dpi;
        ScreenRect screen;
        ScreenRect workArea;
        ScreenRect expected;
    };
    const ScreenRect fullHd = { 0, 0, 1920, 1080 };
    const Row rows[] = {
        { "96 dpi, taskbar below", 96, fullHd, { 0, 0, 1920, 1040 }, { 550, 180, 800, 600 } },
        { "120 dpi, taskbar below", 120, fullHd, { 0, 0, 1920, 1040 }, { 448, 95, 1000, 750 } },
        { "144 dpi, taskbar below", 144, fullHd, { 0, 0, 1920, 1040 }, { 345, 9, 1200, 900 } },
        // Taller than the work area: kept inside it, its top at the work area's.
        { "192 dpi, taskbar below", 192, fullHd, { 0, 0, 1920, 1040 }, { 140, 0, 1600, 1200 } },
        { "96 dpi, taskbar on the left", 96, fullHd, { 60, 0, 1860, 1080 }, { 580, 200, 800, 600 } },
        { "144 dpi, taskbar on top", 144, fullHd, { 0, 60, 1920, 1020 }, { 345, 60, 1200, 900 } },
        { "96 dpi, a second monitor on the right", 96, { 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 1024 }, { 2150, 172, 800, 600 } },
        { "96 dpi, a work area too small", 96, { 0, 0, 800, 600 }, { 0, 0, 800, 560 }, { 0, 0, 800, 600 } },
    };
    for (const Row &row : rows) {
        const ScreenRect got = launcherWindowPlacement(row.dpi, row.screen, row.workArea, 800, 600);
        auto text = [](const ScreenRect &r) {
            return std::to_string(r.width) + " x " + std::to_string(r.height) + " at " + std::to_string(r.x) + ", "
                + std::to_string(r.y);
        };
        report(got == row.expected, (std::string("window placement, ") + row.name).c_str(),
               text(got) + (got == row.expected ? "" : ", expected " + text(row.expected)));
    }
}

int emit(int count, char **hexLines)
{
    for (int i = 0; i < count; ++i) {
        std::string line;
        if (!fromHex(hexLines[i], line))
            return 2;
        writeDebugChannel(line.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--emit") == 0)
        return emit(argc - 2, argv + 2);
    if (argc == 7 && std::strcmp(argv[1], "--claim") == 0)
        return claimChild(argv + 2);
    const char *expectedWow64 = nullptr;
    if (argc == 3 && std::strcmp(argv[1], "--expect-wow64") == 0
        && (std::strcmp(argv[2], "true") == 0 || std::strcmp(argv[2], "false") == 0)) {
        expectedWow64 = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: quorel_wincheck [--expect-wow64 true|false]\n");
        return 2;
    }

    std::printf("quorel_wincheck, %d-bit build\n", int(sizeof(void *) * 8));
    checkBitness(expectedWow64);
    checkViewerPaths();
    checkToken();
    checkGeneratorAgainstRuntime();
    checkChannelHeld();
    checkClaimHeld();
    checkClaimContention();
    checkClaimOfKilledHolder(true);
    checkClaimOfKilledHolder(false);
    checkLibraryLoad();
    checkPlacement();

    std::string longMessage;
    for (int i = 0; i < longMessageRepeats; ++i)
        longMessage += longMessagePiece;
    const std::string line = traceLine(loadingMessage);
    std::printf("trace line: %s\n", escaped(line).c_str());
    std::fflush(stdout);
    checkListenerChannel(line);
    checkDebuggerChannel({ line, traceLine(longMessage) });

    return summarize("wincheck");
}
