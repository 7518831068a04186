#ifndef QUOREL_PLATFORM_H
#define QUOREL_PLATFORM_H

// The few things the launcher asks of the operating system. One implementation
// per platform (platform_win.cpp, platform_posix.cpp); the build picks one.
// Nothing here uses Qt, so the Windows half can be checked on its own.

#include <string>

// True when the viewer to start is the 64-bit build. On 32-bit Windows code this
// is the WOW64 question; a 64-bit process answers true without asking.
// Throws std::runtime_error("Unknown error") when the system cannot answer.
bool isWow64();

// The local time now, to the millisecond, for the trace lines' stamps.
struct LocalTime
{
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime localTimeNow();

// Hands one finished, NUL-terminated trace line to the debugger output channel
// (standard error where there is no debugger channel), in a single call.
void writeDebugChannel(const char *line);

// Called first thing in main, before anything opens a descriptor. Each standard
// stream that is closed is opened on the null device, so that the launcher's own
// descriptors never take its numbers and the viewer, which shares the launcher's
// output and error, always gets streams of its own. A broken trace channel (a
// pipe whose reader has gone) must not end the launcher: SIGPIPE is ignored.
void prepareProcess();

// Runs in the viewer's process after fork, before exec; async-signal-safe.
// Gives SIGPIPE back its default disposition, as a program normally gets it
// (an ignored one would survive exec), and moves the viewer into a process
// group of its own, so that Ctrl-C or a hang-up meant for the launcher's
// terminal group does not reach it.
void prepareViewerProcess();

// Tells one file from another under the same path: device and inode where the
// file system has them, and whether it is a socket; all zero when there is no
// such file (or no such notion).
enum class FileKind { None, Socket, Other };
struct FileIdentity
{
    unsigned long long device = 0;
    unsigned long long inode = 0;
    FileKind kind = FileKind::None;
    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode && kind == other.kind;
    }
};
// Looks at path itself, not at what a symbolic link points to.
FileIdentity fileIdentity(const char *path);

// Whether a live server listens on the channel at address: on POSIX the socket
// file's path, on Windows the local server's name. Asked without connecting: a
// connection would become that server's latest, and its own viewer's status
// bytes would no longer be read. On POSIX a socket file that no listening socket
// has, as a killed launcher leaves it, is not held.
bool isChannelHeld(const char *address);

// Makes asking whether a name is held and listening under it one step among
// launchers that could take the same names: each holds the claim from before
// its first question until it listens, so no two of them find the same name
// free. key is what the names live in, the socket folder on POSIX and the pipe
// name space on Windows; the claim is this user's on POSIX and the machine's on
// Windows, as the names are. It goes with the process that holds it, however
// that ends, and a started program never inherits it.
class ChannelClaim
{
public:
    enum Outcome {
        Taken,
        // Another process held it all the time allowed.
        TimedOut,
        // This system gives no claim (POSIX other than Linux, or a failing call).
        Unavailable,
    };

    ChannelClaim() = default;
    ChannelClaim(const ChannelClaim &) = delete;
    ChannelClaim &operator=(const ChannelClaim &) = delete;
    ~ChannelClaim() { release(); }

    // Waits at most milliseconds for another process to give it up.
    Outcome take(const char *key, int milliseconds);
    void release();

private:
    // A socket's descriptor on POSIX, a mutex's handle on Windows; -1 for none.
    long long handle = -1;
};

// The entry entryName of the library fileName that lies beside this program,
// loaded by its full path. On Windows the system's error boxes are off for this
// thread during the load, so that a library or DLL missing or unreadable on a
// scratched disc ends in a trace line rather than a dialog; the thread's error
// mode is put back afterwards, so that a program started later inherits the
// usual one. Null on failure, with why set to "<error number> <system text>".
// Only the Windows program is built in two parts; elsewhere this always fails.
// The entry's last argument is called when the library's window has shown.
typedef void (*LibraryWindowShown)(void *nativeWindow);
typedef int (*LibraryEntry)(int *argc, char **argv, LibraryWindowShown windowShown);
LibraryEntry loadEntryBeside(const char *fileName, const char *entryName, std::string &why);

// Relative program paths of the two viewer builds, with this platform's separator.
extern const char viewerPath32[];
extern const char viewerPath64[];

#endif
