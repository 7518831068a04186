#ifndef QUOREL_PLATFORM_H
#define QUOREL_PLATFORM_H

// The few things the launcher asks of the operating system. One implementation
// per platform (platform_win.cpp, platform_posix.cpp); the build picks one.
// Nothing here uses Qt, so the Windows half can be checked on its own.

// True when the viewer to start is the 64-bit build. On 32-bit Windows code this
// is the WOW64 question; a 64-bit process answers true without asking.
// Throws std::runtime_error("Unknown error") when the system cannot answer.
bool isWow64();

// Hands one finished, NUL-terminated trace line to the debugger output channel
// (standard error where there is no debugger channel), in a single call.
void writeDebugChannel(const char *line);

// Tells one file from another under the same path: device and inode where the
// file system has them; all zero when there is no such file (or no such notion).
struct FileIdentity
{
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity &other) const { return device == other.device && inode == other.inode; }
};
FileIdentity fileIdentity(const char *path);

// Relative program paths of the two viewer builds, with this platform's separator.
extern const char viewerPath32[];
extern const char viewerPath64[];

#endif
