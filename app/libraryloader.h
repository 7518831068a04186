#ifndef QUOREL_LIBRARYLOADER_H
#define QUOREL_LIBRARYLOADER_H

#include "platform.h"

// Loads the library fileName that lies beside this program and returns what its
// entry entryName returns for the program's arguments and windowShown (which
// the library calls once its window has shown; may be null). When either cannot be
// found, writes the trace line "main: Cannot load <library>: <error number>
// <system text>" and returns 1. No Qt: the small Windows program runs it.
int runLibraryEntry(int &argc, char **argv, const char *fileName, const char *entryName, LibraryWindowShown windowShown);

#endif
