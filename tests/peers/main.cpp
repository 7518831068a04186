// A peer on the launcher's local channel: it plays other programs that connect
// to the socket, well-behaved or not, of this user or another one.
//
// Usage: quorel_peer SOCKET STEP...
// SOCKET is the socket file's path. Each event goes to standard output as
// "<microseconds since the epoch> <event>", flushed at once.
//
// Steps:
//   probe              look at the socket file: "reachable <mode, octal> <owner's uid> as <own uid>"
//                      or "unreachable <error> as <own uid>"
//   connect            open one more connection (the latest is written on)
//   hold:N             open N more connections and keep them
//   close              close the latest connection
//   write:HEX          write these bytes in one write on the latest connection
//   flood:BYTES:HEX    one write of BYTES bytes, HEX repeated
//   writes:N:HEX       N writes of these bytes each
//   noise:SEED:BYTES   BYTES random bytes, never a status byte ("1" or "2"), in
//                      random splits at random moments
//   waitfile:PATH      wait until this file exists
//   stay               keep running until killed
// Without "stay" it ends after the last step, closing its connections.

#include <epochclock.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void report(const std::string &event)
{
    std::printf("%lld %s\n", nowMicroseconds(), event.c_str());
    std::fflush(stdout);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string fromHex(const std::string &hex)
{
    std::string bytes;
    for (std::string::size_type i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

class Peer
{
public:
    explicit Peer(std::string path)
        : m_path(std::move(path))
    {
    }

    ~Peer()
    {
        for (int fd : m_connections)
            ::close(fd);
    }

    bool run(const std::string &step)
    {
        const std::string::size_type colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string value = colon == std::string::npos ? std::string() : step.substr(colon + 1);
        if (verb == "probe") {
            probe();
        } else if (verb == "connect") {
            const int error = connectOne();
            report(error == 0 ? "connected " + std::to_string(m_connections.size() - 1) : "connect-failed " + errorText(error));
        } else if (verb == "hold") {
            hold(std::stoi(value));
        } else if (verb == "close") {
            if (!m_connections.empty()) {
                ::close(m_connections.back());
                m_connections.pop_back();
            }
            report("closed");
        } else if (verb == "write") {
            writeOnce(fromHex(value), "sent");
        } else if (verb == "flood") {
            const std::vector<std::string> fields = split(value, ':');
            const std::string fill = fromHex(fields.size() > 1 ? fields[1] : std::string("30"));
            std::string bytes;
            const std::size_t size = std::stoul(fields[0]);
            bytes.reserve(size);
            while (bytes.size() < size)
                bytes.append(fill, 0, size - bytes.size());
            writeOnce(bytes, "flooded");
        } else if (verb == "writes") {
            writes(std::stoi(value.substr(0, value.find(':'))), fromHex(value.substr(value.find(':') + 1)));
        } else if (verb == "noise") {
            noise(std::stoul(value.substr(0, value.find(':'))), std::stoul(value.substr(value.find(':') + 1)));
        } else if (verb == "waitfile") {
            struct stat info;
            while (::stat(value.c_str(), &info) != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            report("file " + value);
        } else if (verb == "stay") {
            report("staying");
            for (;;)
                ::pause();
        } else {
            report("unknown " + step);
            return false;
        }
        return true;
    }

private:
    void probe()
    {
        const std::string as = " as " + std::to_string(::getuid());
        struct stat info;
        if (::stat(m_path.c_str(), &info) != 0) {
            report("unreachable " + errorText(errno) + as);
            return;
        }
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", unsigned(info.st_mode));
        report(std::string("reachable ") + mode + ' ' + std::to_string(info.st_uid) + as);
    }

    int connectOne()
    {
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        if (m_path.size() >= sizeof address.sun_path)
            return ENAMETOOLONG;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return errno;
        int result;
        do {
            result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        m_connections.push_back(fd);
        return 0;
    }

    void hold(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int error = connectOne();
            if (error != 0) {
                report("hold-failed " + std::to_string(i) + ' ' + errorText(error));
                return;
            }
        }
        report("held " + std::to_string(count));
    }

    // One write; the system may take it in several pieces while the other end reads.
    bool writeAll(const char *data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t written = ::send(m_connections.back(), data, size, MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                report("write-failed " + errorText(errno));
                return false;
            }
            data += written;
            size -= std::size_t(written);
        }
        return true;
    }

    void writeOnce(const std::string &bytes, const char *event)
    {
        if (m_connections.empty()) {
            report("write-failed no connection");
            return;
        }
        report(std::string("writing ") + std::to_string(bytes.size()));
        if (writeAll(bytes.data(), bytes.size()))
            report(std::string(event) + ' ' + std::to_string(bytes.size()));
    }

    void writes(int count, const std::string &bytes)
    {
        if (m_connections.empty()) {
            report("write-failed no connection");
            return;
        }
        report("writing " + std::to_string(count) + " writes");
        for (int i = 0; i < count; ++i) {
            if (!writeAll(bytes.data(), bytes.size()))
                return;
        }
        report("wrote " + std::to_string(count));
    }

    void noise(unsigned long seed, unsigned long size)
    {
        if (m_connections.empty()) {
            report("write-failed no connection");
            return;
        }
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> byte(0, 253);
        std::uniform_int_distribution<int> piece(1, 4096);
        std::uniform_int_distribution<int> pause(0, 3);
        report("writing " + std::to_string(size) + " noise");
        unsigned long done = 0;
        while (done < size) {
            std::string bytes(std::min<unsigned long>(size - done, unsigned(piece(random))), '\0');
            for (char &b : bytes) {
                // 254 values: every byte but the two status bytes.
                const int value = byte(random);
                b = char(value < '1' ? value : value + 2);
            }
            if (!writeAll(bytes.data(), bytes.size()))
                return;
            done += bytes.size();
            const int wait = pause(random);
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
        report("sent " + std::to_string(size));
    }

    std::string m_path;
    std::vector<int> m_connections;
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SOCKET STEP...\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Peer peer(argv[1]);
    for (int i = 2; i < argc; ++i) {
        if (!peer.run(argv[i]))
            return 2;
    }
    report("done");
    return 0;
}
