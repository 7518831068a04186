// Takes the launcher's claim on the channel names, once, and says how it went.
//
// Usage: quorel_claimer KEY MILLISECONDS HOLD [FIFO]
// KEY is what the names live in, MILLISECONDS how long the claim is waited for,
// HOLD how many milliseconds a claim taken is held, or "stay" to hold it until
// killed. With FIFO it first opens that FIFO and reads it to its end, so that
// claimers reading the same one start at the same instant, when its last writer
// closes it. Each event goes to standard output as "<microseconds since the
// epoch> <event>", flushed at once: "waiting", "trying", then "taken",
// "timed-out" or "unavailable", and "released" after a hold.

#include "platform.h"

#include <epochclock.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

void report(const char *event)
{
    std::printf("%lld %s\n", nowMicroseconds(), event);
    std::fflush(stdout);
}

bool readToEnd(const char *fifo)
{
    const int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    report("waiting");
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: quorel_claimer KEY MILLISECONDS HOLD [FIFO]\n");
        return 2;
    }
    if (argc == 5 && !readToEnd(argv[4])) {
        std::perror(argv[4]);
        return 2;
    }
    ChannelClaim claim;
    report("trying");
    const ChannelClaim::Outcome outcome = claim.take(argv[1], std::atoi(argv[2]));
    report(outcome == ChannelClaim::Taken ? "taken" : outcome == ChannelClaim::TimedOut ? "timed-out" : "unavailable");
    if (outcome != ChannelClaim::Taken)
        return 0;
    if (std::strcmp(argv[3], "stay") == 0) {
        for (;;)
            ::pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
    claim.release();
    report("released");
    return 0;
}
