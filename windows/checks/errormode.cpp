// A library for the check of loading the launcher's library: it keeps the
// thread's error mode as it was while the library was loaded, and gives it back
// through an entry of the launcher library's kind.

#include <windows.h>

namespace {
UINT modeAtLoad = 0xffffffffu;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        modeAtLoad = GetThreadErrorMode();
    return TRUE;
}

extern "C" __declspec(dllexport) int quorelErrorModeAtLoad(int *, char **, void (*)(void *))
{
    return int(modeAtLoad);
}
