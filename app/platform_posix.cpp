#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

const char viewerPath32[] = "Win32/quorel_cdrom.exe";
const char viewerPath64[] = "Win64/quorel_cdrom.exe";

bool isWow64()
{
    if (sizeof(void *) == 8)
        return true;
    // A 32-bit process may still run on a 64-bit kernel, as a 32-bit launcher
    // does on 64-bit Windows.
    struct utsname name;
    if (uname(&name) != 0)
        throw std::runtime_error("Unknown error");
    static const char *const wide[] = { "x86_64", "aarch64", "ppc64", "ppc64le", "s390x", "riscv64", "mips64", "sparc64", "loongarch64" };
    for (const char *machine : wide) {
        if (std::strcmp(name.machine, machine) == 0)
            return true;
    }
    return false;
}

void writeDebugChannel(const char *line)
{
    // One write, so that lines of concurrent writers never interleave.
    const size_t length = std::strlen(line);
    ssize_t written;
    do {
        written = ::write(STDERR_FILENO, line, length);
    } while (written < 0 && errno == EINTR);
}

void prepareProcess()
{
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower streams are open by now, so the lowest free number is this one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != stream) {
            ::dup2(null, stream);
            ::close(null);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

void prepareViewerProcess()
{
    // Qt's process object does this too; the viewer must not depend on that.
    std::signal(SIGPIPE, SIG_DFL);
    ::setpgid(0, 0);
}

FileIdentity fileIdentity(const char *path)
{
    FileIdentity identity;
    struct stat status;
    if (::lstat(path, &status) == 0) {
        identity.device = static_cast<unsigned long long>(status.st_dev);
        identity.inode = static_cast<unsigned long long>(status.st_ino);
        identity.kind = S_ISSOCK(status.st_mode) ? FileKind::Socket : FileKind::Other;
    }
    return identity;
}
