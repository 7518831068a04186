#include "libraryloader.h"
#include "platform.h"
#include "trace.h"

#include <string>

int runLibraryEntry(int &argc, char **argv, const char *fileName, const char *entryName, LibraryWindowShown windowShown)
{
    std::string why;
    const LibraryEntry entry = loadEntryBeside(fileName, entryName, why);
    if (!entry) {
        // A scratched disc or a medium copied in part: one line, and nothing left running.
        writeTrace("%s: Cannot load %s: %s", "main", fileName, why.c_str());
        return 1;
    }
    return entry(&argc, argv, windowShown);
}
