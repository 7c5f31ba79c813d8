/*
 * Runs a non-blocking socket behind calls that look blocking: each operation tries the system call
 * or polls in bounded steps, and looks at its flags between waits. connect_to must succeed before
 * any read or write, as it alone sets _fd. Reads watch the caller's stop flag, while writes watch
 * _shut_down. shutdown() only ends the traffic and leaves the descriptor open, so a thread still
 * inside a call never holds a number the system has reused.
 */
#include "protocols/vnc/rfb_socket.h"

#include "utils/errors.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace marivelt {

namespace {

using Clock = std::chrono::steady_clock;

std::string os_error(int code) {
    return std::strerror(code);
}

// Polls one descriptor for at most step_ms; true when it is ready.
bool wait_ready(int fd, short events, int step_ms) {
    // Errors and hang-ups also count as ready, whatever events asks for, so the caller's next
    // system call is what reports them. An interrupted poll starts again with the full step.
    pollfd entry{fd, events, 0};
    while (true) {
        const int result = ::poll(&entry, 1, step_ms);
        if (result > 0) return true;
        if (result == 0) return false;
        if (errno != EINTR) throw IoError(os_error(errno));
    }
}

}  // namespace

RfbSocket::~RfbSocket() {
    if (_fd >= 0) ::close(_fd);
}

void RfbSocket::connect_to(const QString& host, int port, int timeout_ms, const std::atomic<bool>& stop) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = ::getaddrinfo(host.toStdString().c_str(), service.c_str(), &hints, &found);
    if (lookup != 0) throw IoError(fmt::format("Cannot resolve {}: {}", host.toStdString(), gai_strerror(lookup)));

    // One deadline is shared by the addresses tried in turn, so a slow first address leaves less
    // time for the next. If none connects, failure holds the text of the last one tried.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string failure = "Connection failed";
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // SOCK_NONBLOCK lets connect return at once, so the loop below can notice a stop;
        // SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
        const int fd =
            ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd < 0) {
            failure = os_error(errno);
            continue;
        }
        bool done = ::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0;
        if (!done && errno != EINPROGRESS) {
            failure = os_error(errno);
            ::close(fd);
            continue;
        }
        while (!done) {
            if (stop.load() || _shut_down.load()) {
                ::close(fd);
                ::freeaddrinfo(found);
                throw IoError("Connection closing");
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                failure = "Connection timed out";
                break;
            }
            // Waits are capped at 100 ms so that stop is noticed quickly: with 250 ms left the
            // poll lasts 100, with 40 ms left it lasts 40.
            if (!wait_ready(fd, POLLOUT, static_cast<int>(std::min<long long>(left, 100)))) continue;
            int code = 0;
            socklen_t length = sizeof(code);
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length);
            // A failed connect makes the socket writable too, so only SO_ERROR tells success from
            // refusal.
            if (code != 0) {
                failure = os_error(code);
                break;
            }
            done = true;
        }
        if (!done) {
            ::close(fd);
            continue;
        }
        // Key and pointer messages are a few bytes long, and Nagle's algorithm could hold them
        // back.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        _fd = fd;
        ::freeaddrinfo(found);
        // shutdown() sets the flag and then reads _fd, while this code stores _fd and then reads
        // the flag. Whichever way the two interleave, at least one side sees the other and ends
        // the connection; swapping either pair would open a gap.
        if (_shut_down.load()) ::shutdown(_fd, SHUT_RDWR);
        return;
    }
    ::freeaddrinfo(found);
    throw IoError(failure);
}

void RfbSocket::read_exact(char* buffer, std::size_t size, int step_ms, const std::atomic<bool>& stop) {
    std::size_t done = 0;
    while (done < size) {
        if (stop.load()) throw IoError("Connection closing");
        if (_fd < 0) throw IoError("VNC connection closed");
        // A timeout is not an error here: a quiet server can leave this loop waiting indefinitely,
        // until stop is set or the connection ends.
        if (!wait_ready(_fd, POLLIN, step_ms)) continue;
        const ssize_t got = ::recv(_fd, buffer + done, size - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            // recv returns 0 when the peer has closed, and also after a local shutdown(), which is
            // how a blocked reader wakes.
            throw IoError("VNC connection closed");
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            throw IoError(os_error(errno));
        }
    }
}

QByteArray RfbSocket::read_exact(std::size_t size, int step_ms, const std::atomic<bool>& stop) {
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    read_exact(data.data(), size, step_ms, stop);
    return data;
}

void RfbSocket::discard(std::size_t size, int step_ms, const std::atomic<bool>& stop) {
    char chunk[65536];
    while (size > 0) {
        // 150000 bytes are read as 65536, 65536 and 18928, so memory use doesn't grow with a size
        // the server chose.
        const std::size_t part = std::min(size, sizeof(chunk));
        read_exact(chunk, part, step_ms, stop);
        size -= part;
    }
}

void RfbSocket::write_all(const QByteArray& data, int timeout_ms) {
    if (_fd < 0) throw IoError("VNC connection closed");
    const char* next = data.constData();
    std::size_t left = static_cast<std::size_t>(data.size());
    while (left > 0) {
        if (_shut_down.load()) throw IoError("VNC connection closed");
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t sent = ::send(_fd, next, left, MSG_NOSIGNAL);
        if (sent > 0) {
            next += sent;
            left -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The timeout restarts whenever some bytes are accepted, so it limits a stall and not
            // the whole message.
            if (!wait_ready(_fd, POLLOUT, timeout_ms)) throw IoError("VNC send timed out");
            continue;
        }
        throw IoError(os_error(errno));
    }
}

void RfbSocket::shutdown() {
    _shut_down.store(true);
    if (_fd >= 0) ::shutdown(_fd, SHUT_RDWR);
}

}  // namespace marivelt
