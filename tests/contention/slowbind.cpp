// Preloaded (LD_PRELOAD) into a launcher: each bind of a Unix socket to a file
// waits QUOREL_SLOW_BIND_MS milliseconds first, as a listen does on a loaded
// machine. Other binds, the claim's among them, go through at once: the claim
// stands for what is quick, the listen for what is slow.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <cstdlib>

extern "C" int bind(int fd, const struct sockaddr *address, socklen_t length)
{
    using Bind = int (*)(int, const struct sockaddr *, socklen_t);
    static const Bind next = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    const char *delay = std::getenv("QUOREL_SLOW_BIND_MS");
    const bool toFile = address && address->sa_family == AF_UNIX
        && length > socklen_t(sizeof(sa_family_t))
        && reinterpret_cast<const struct sockaddr_un *>(address)->sun_path[0] != '\0';
    if (toFile && delay) {
        const long milliseconds = std::atol(delay);
        struct timespec pause = { milliseconds / 1000, (milliseconds % 1000) * 1000000L };
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    return next(fd, address, length);
}
