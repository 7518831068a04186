#include "libraryentry.h"
#include "launcher.h"

#include <cstring>

namespace {

void windowPainted(void *context, void *nativeWindow)
{
    QuorelWindowShown windowShown = nullptr;
    static_assert(sizeof windowShown == sizeof context, "a function pointer fits the hooks' context");
    std::memcpy(&windowShown, &context, sizeof windowShown);
    windowShown(nativeWindow);
}

} // namespace

extern "C" __declspec(dllexport) int quorelRunLauncher(int *argc, char **argv, QuorelWindowShown windowShown)
{
    if (!windowShown)
        return runLauncher(*argc, argv, nullptr);
    StartupHooks hooks = {};
    std::memcpy(&hooks.context, &windowShown, sizeof windowShown);
    hooks.afterFirstPaint = windowPainted;
    return runLauncher(*argc, argv, &hooks);
}
