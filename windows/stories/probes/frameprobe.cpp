// Asks the launcher's first frame, from another process as Windows itself would,
// whether it answers while the launcher's library loads: it waits for the
// frame's window (by its class), posts it a close request and an Escape, and
// then sends it WM_NULL with SendMessageTimeout(SMTO_ABORTIFHUNG, 5000), the
// call by which Windows tells a window that is "not responding", again and
// again until the window is gone. One line per finding, then a summary:
//   found <window>
//   PASS|FAIL answers: <n> WM_NULL answered, the longest in <ms> ms, <n> not answered
//   PASS|FAIL close and Escape: the frame stayed <ms> ms after them (answering)
//   gone after <ms> ms
//   PASS|FAIL activation: the active window is <title> (class <class>)
// Status 0 when every check passed, 1 when one failed, 2 when no frame came.

#include "checkreport.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

const wchar_t frameClass[] = L"QuorelFirstFrame";
// Between two questions: often enough to see any stall of a second's length.
constexpr DWORD interval = 50;
// After the posted close and Escape, the frame's thread has taken them off its
// queue once it answered a question sent later: answers for this long show it.
constexpr DWORD settled = 300;

HWND waitForFrame(DWORD timeout)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (const HWND frame = FindWindowW(frameClass, nullptr))
            return frame;
        if (GetTickCount() - start >= timeout)
            return nullptr;
        Sleep(5);
    }
}

} // namespace

int main(int argc, char **argv)
{
    DWORD timeout = 60000;
    if (argc == 3 && std::strcmp(argv[1], "--wait-ms") == 0) {
        timeout = DWORD(std::strtoul(argv[2], nullptr, 10));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: quorel_frameprobe [--wait-ms N]\n");
        return 2;
    }
    const HWND frame = waitForFrame(timeout);
    if (!frame) {
        std::printf("no first frame within %lu ms\n", static_cast<unsigned long>(timeout));
        return 2;
    }
    std::printf("found %p\n", static_cast<void *>(frame));
    std::fflush(stdout);

    const DWORD found = GetTickCount();
    PostMessageW(frame, WM_CLOSE, 0, 0);
    PostMessageW(frame, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(frame, WM_KEYUP, VK_ESCAPE, 0xC0010001);

    int answered = 0;
    int unanswered = 0;
    DWORD longest = 0;
    DWORD stayed = 0;
    bool visibleThroughout = true;
    while (IsWindow(frame)) {
        const DWORD asked = GetTickCount();
        DWORD_PTR result = 0;
        const LRESULT answer = SendMessageTimeoutW(frame, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
        const DWORD took = GetTickCount() - asked;
        if (answer != 0) {
            ++answered;
            if (took > longest)
                longest = took;
            // Still there, and shown, after it answered: the close and Escape changed nothing.
            if (IsWindow(frame)) {
                visibleThroughout = visibleThroughout && IsWindowVisible(frame);
                stayed = GetTickCount() - found;
            }
        } else if (IsWindow(frame)) {
            ++unanswered;
        }
        Sleep(interval);
    }
    const DWORD gone = GetTickCount() - found;

    report(answered > 0 && unanswered == 0, "answers",
           std::to_string(answered) + " WM_NULL answered, the longest in " + std::to_string(longest) + " ms, "
               + std::to_string(unanswered) + " not answered");
    report(stayed >= settled && visibleThroughout, "close and Escape",
           "the frame stayed " + std::to_string(stayed) + " ms after them (answering)"
               + (visibleThroughout ? "" : ", but was hidden"));
    std::printf("gone after %lu ms\n", static_cast<unsigned long>(gone));

    // The activation stayed with the launcher: its live window has it now.
    const HWND active = GetForegroundWindow();
    wchar_t title[64] = L"";
    wchar_t type[64] = L"";
    if (active) {
        GetWindowTextW(active, title, 64);
        GetClassNameW(active, type, 64);
    }
    const bool live = active && std::wcscmp(title, L"NEVORA") == 0 && std::wcscmp(type, frameClass) != 0;
    char text[160];
    std::snprintf(text, sizeof text, "the active window is %ls (class %ls)", active ? title : L"none", active ? type : L"-");
    report(live, "activation", text);
    return summarize("frameprobe");
}
