/*
 * Runs the whole launcher in this process, with no start-up hooks.
 */
#include "launcher.h"

int main(int argc, char *argv[])
{
    return runLauncher(argc, argv, nullptr);
}
