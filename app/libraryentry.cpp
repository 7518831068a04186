#include "libraryentry.h"
#include "launcher.h"

namespace {

// The program's callback, for the one run of the launcher in this process.
QuorelWindowShown windowShownCallback = nullptr;

void windowPainted(void *, void *nativeWindow)
{
    windowShownCallback(nativeWindow);
}

} // namespace

extern "C" __declspec(dllexport) int quorelRunLauncher(int *argc, char **argv, QuorelWindowShown windowShown)
{
    if (!windowShown)
        return runLauncher(*argc, argv, nullptr);
    windowShownCallback = windowShown;
    StartupHooks hooks = {};
    hooks.afterFirstPaint = windowPainted;
    return runLauncher(*argc, argv, &hooks);
}
