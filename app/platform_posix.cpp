#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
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
#endif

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
