// An "sftp" subsystem that relays to a real sftp-server and, when the client opens a watched path
// for reading, first renames a prepared entry over it: the path is then something else between
// the status the client asked for and the open. Arguments: the real server, the watched path and
// the entry to put there. When the client goes, the real server is killed, so one stuck in the
// open of a FIFO does not outlive the test.

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool read_exact(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done <= 0) return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) return 0;
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

constexpr char kOpen = 3;
constexpr std::uint32_t kReadFlag = 1;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <sftp-server> <watched path> <replacement>\n", argv[0]);
        return 2;
    }
    const std::string watched = argv[2];
    const std::string replacement = argv[3];
    int to_server[2];
    int from_server[2];
    if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) return 1;
    const pid_t server = ::fork();
    if (server < 0) return 1;
    if (server == 0) {
        ::dup2(to_server[0], 0);
        ::dup2(from_server[1], 1);
        ::close(to_server[0]);
        ::close(to_server[1]);
        ::close(from_server[0]);
        ::close(from_server[1]);
        ::execl(argv[1], argv[1], static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to_server[0]);
    ::close(from_server[1]);
    std::thread replies([fd = from_server[0]] {
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
            if (!write_all(1, buffer, static_cast<std::size_t>(got))) break;
        }
        ::_exit(0);
    });
    replies.detach();
    while (true) {
        std::string packet(4, '\0');
        if (!read_exact(0, packet.data(), 4)) break;
        const std::uint32_t length = u32_at(packet, 0);
        if (length > (1u << 20)) break;
        packet.resize(4 + length);
        if (!read_exact(0, packet.data() + 4, length)) break;
        // type, id, path string, flags
        if (length > 9 && packet[4] == kOpen) {
            const std::uint32_t path_length = u32_at(packet, 9);
            if (13 + path_length + 4 <= packet.size()) {
                const std::string path = packet.substr(13, path_length);
                const std::uint32_t flags = u32_at(packet, 13 + path_length);
                if (path == watched && (flags & kReadFlag) != 0) ::rename(replacement.c_str(), watched.c_str());
            }
        }
        if (!write_all(to_server[1], packet.data(), packet.size())) break;
    }
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    return 0;
}
