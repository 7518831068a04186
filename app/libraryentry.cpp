#include "libraryentry.h"
#include "launcher.h"

extern "C" __declspec(dllexport) int quorelRunLauncher(int *argc, char **argv)
{
    return runLauncher(*argc, argv, nullptr);
}
