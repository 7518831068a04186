// The Windows program of two parts: Windows loads every DLL a program imports
// before its first instruction, megabytes of Qt from a slow disc, so this one
// imports only Windows' own DLLs and loads the launcher's library itself. Qt's
// GUI entry (WinMain, linked in) hands it the arguments as it hands them to a
// Qt program; they go on to the library unchanged. Before the library, while
// the disc spins, it shows the window's first frame.

#include "firstframe.h"
#include "libraryentry.h"
#include "libraryloader.h"

#include <cstdlib>

// A GUI program has nowhere to say why it terminates. The C++ runtime's own
// handler would say it with the exception's type demangled, and bring a
// demangler of 46 KB into a program that must stay small.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
} // namespace __gnu_cxx

int main(int argc, char *argv[])
{
    FirstFrame::show();
    return runLibraryEntry(argc, argv, QUOREL_LIBRARY_FILE, QUOREL_LIBRARY_ENTRY, FirstFrame::handOver);
}
