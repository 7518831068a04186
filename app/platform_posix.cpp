#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <ctime>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#endif

const char viewerPath32[] = "Win32/quorel_cdrom.exe";
const char viewerPath64[] = "Win64/quorel_cdrom.exe";

LocalTime localTimeNow()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    localtime_r(&now.tv_sec, &local);
    return { local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             int(now.tv_nsec / 1000000) };
}

LibraryEntry loadEntryBeside(const char *, const char *, std::string &why)
{
    why = "0 the launcher is one program here";
    return nullptr;
}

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

#ifdef __linux__
namespace {

// The file of a bound socket, as lstat() and the kernel's socket diagnostics
// both can tell it.
struct SocketFile
{
    std::uint32_t inode;
    unsigned major;
    unsigned minor;
};

// The kernel reports the file's device in its own encoding (12 bits of major
// above 20 of minor), not in st_dev's, and its inode in 32 bits.
bool sameFile(const SocketFile &file, const unix_diag_vfs &reported)
{
    return reported.udiag_vfs_ino == file.inode && (reported.udiag_vfs_dev >> 20) == file.major
        && (reported.udiag_vfs_dev & 0xfffffu) == file.minor;
}

// Whether one answer of the dump names a listening socket on file.
bool listensOn(const nlmsghdr *message, const SocketFile &file)
{
    const auto *socket = static_cast<const unix_diag_msg *>(NLMSG_DATA(message));
    int length = int(message->nlmsg_len) - int(NLMSG_LENGTH(sizeof *socket));
    for (const rtattr *attribute = reinterpret_cast<const rtattr *>(socket + 1); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == UNIX_DIAG_VFS && RTA_PAYLOAD(attribute) >= sizeof(unix_diag_vfs)) {
            unix_diag_vfs reported;
            std::memcpy(&reported, RTA_DATA(attribute), sizeof reported);
            if (sameFile(file, reported))
                return true;
        }
    }
    return false;
}

// Asks the kernel for every listening Unix socket with its file; nothing is
// connected to. 1 when one of them is bound to file, 0 when none is, -1 when
// the kernel does not answer.
int listeningOn(int query, const SocketFile &file)
{
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } ask = {};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = 1u << TCP_LISTEN;
    ask.request.udiag_show = UDIAG_SHOW_VFS;
    if (::send(query, &ask, sizeof ask, 0) != ssize_t(sizeof ask))
        return -1;
    // Room for the largest part of a dump the kernel hands over at once.
    alignas(nlmsghdr) char buffer[65536];
    for (;;) {
        const ssize_t received = ::recv(query, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return -1;
        int left = int(received);
        for (const nlmsghdr *message = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE)
                return 0;
            if (message->nlmsg_type == NLMSG_ERROR)
                return -1;
            if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY && listensOn(message, file))
                return 1;
        }
    }
}

} // namespace
#endif

// Without an answer (a kernel without Unix socket diagnostics, or no Linux) a
// socket file counts as stale and is replaced, as it always was before names
// were checked: a launcher alone must still start its viewer.
bool isChannelHeld(const char *address)
{
    struct stat status;
    if (::lstat(address, &status) != 0 || !S_ISSOCK(status.st_mode))
        return false;
#ifdef __linux__
    const SocketFile file = { std::uint32_t(status.st_ino), major(status.st_dev), minor(status.st_dev) };
    const int query = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (query < 0)
        return false;
    // The kernel answers at once; a launcher must not hang on it all the same.
    const timeval patience = { 1, 0 };
    ::setsockopt(query, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const int answer = listeningOn(query, file);
    ::close(query);
    return answer == 1;
#else
    return false;
#endif
}

#ifdef __linux__
namespace {

// The claim's name in the abstract name space, which leaves nothing on disk and
// goes with its socket: this user's, and a digest of the key (FNV-1a), since a
// socket folder may be longer than the room for a name.
std::string claimName(const char *key)
{
    std::uint64_t digest = 14695981039346656037ull;
    for (const char *c = key; *c; ++c)
        digest = (digest ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
    char name[80];
    std::snprintf(name, sizeof name, "QuorelLoader-channel-%u-%016llx", unsigned(::getuid()),
                  static_cast<unsigned long long>(digest));
    return name;
}

} // namespace
#endif

ChannelClaim::Outcome ChannelClaim::take(const char *key, int milliseconds)
{
    release();
#ifdef __linux__
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string name = claimName(key);
    // The leading NUL puts the name in the abstract name space.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int claim = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (claim < 0)
        return Unavailable;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // A bound name cannot be waited for, only tried again.
    while (::bind(claim, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        const int error = errno;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (error != EADDRINUSE || left <= std::chrono::steady_clock::duration::zero()) {
            ::close(claim);
            return error == EADDRINUSE ? TimedOut : Unavailable;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
    }
    handle = claim;
    return Taken;
#else
    (void)key;
    (void)milliseconds;
    return Unavailable;
#endif
}

void ChannelClaim::release()
{
    if (handle >= 0)
        ::close(int(handle));
    handle = -1;
}
