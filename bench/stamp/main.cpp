// Starts a program as its parent and reports, on an open file descriptor, the
// moments that the benchmark needs, in microseconds since the epoch (the clock
// the stand-in viewer records with):
//
//   pid N        the program's process id
//   exec US      taken in the child just before exec
//   end US       taken when the parent's wait for the program returns
//   status S     its exit code, or 128 + the signal that ended it
//   maxrss KIB   its peak resident memory as the kernel accounts it
//
// The exec stamp is also handed to the program as QUOREL_EXEC_US. The
// descriptor is closed on exec, so neither the program nor anything it starts
// holds it open: it reaches end of file as soon as this program ends.
//
// Usage: quorel_stamp FD PROGRAM [ARGUMENTS...]   (PROGRAM is a path, not searched)

#include <epochclock.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool readFully(int fd, void *data, size_t size)
{
    char *at = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t got = read(fd, at, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        size -= size_t(got);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FD PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const int out = std::atoi(argv[1]);
    if (fcntl(out, F_SETFD, FD_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s: descriptor %s: %s\n", argv[0], argv[1], std::strerror(errno));
        return 2;
    }
    // The child sends its stamp, and an exec failure, through this; exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return 2;
    }

    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        close(report[0]);
        const long long stamp = nowMicroseconds();
        char text[32];
        std::snprintf(text, sizeof text, "%lld", stamp);
        setenv("QUOREL_EXEC_US", text, 1);
        if (write(report[1], &stamp, sizeof stamp) != sizeof stamp)
            _exit(127);
        execv(argv[2], argv + 2);
        const int error = errno;
        if (write(report[1], &error, sizeof error) != sizeof error)
            _exit(127);
        _exit(127);
    }
    close(report[1]);

    long long stamp = 0;
    int error = 0;
    const bool stamped = readFully(report[0], &stamp, sizeof stamp);
    const bool failed = stamped && readFully(report[0], &error, sizeof error);
    close(report[0]);
    if (!stamped || failed)
        dprintf(out, "pid %d\nfailed %s\n", int(pid), std::strerror(error));
    else
        dprintf(out, "pid %d\nexec %lld\n", int(pid), stamp);

    int status = 0;
    rusage usage;
    std::memset(&usage, 0, sizeof usage);
    pid_t waited;
    do {
        waited = wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    const long long end = nowMicroseconds();
    if (waited != pid) {
        std::perror("wait4");
        return 2;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    dprintf(out, "end %lld\nstatus %d\nmaxrss %ld\n", end, code, usage.ru_maxrss);
    return 0;
}
