#pragma once

// Small TCP peers on 127.0.0.1 for the tunnel tests and benchmark: each connection is
// served on its own thread; the destructors stop and join everything.

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marivelt::test {

inline int listen_loopback(int port = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline int port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// -1 when nothing listens there.
inline int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
}

// A port nothing listens on now. Drawn below the kernel's ephemeral range, so that an
// outgoing connection of a test running alongside cannot take it before the caller binds it.
inline int free_port() {
    static std::atomic<unsigned> draw{static_cast<unsigned>(::getpid()) * 7919u};
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = 20000 + static_cast<int>((draw.fetch_add(2654435761u) >> 7) % 12000u);
        const int fd = listen_loopback(port);
        if (fd < 0) continue;
        ::close(fd);
        return port;
    }
    const int fd = listen_loopback();
    const int port = port_of(fd);
    ::close(fd);
    return port;
}

inline bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads until the peer ends its side (or `limit` bytes); the bytes read.
inline QByteArray read_to_end(int fd, qsizetype limit = -1) {
    QByteArray all;
    char buffer[65536];
    while (limit < 0 || all.size() < limit) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        all.append(buffer, n);
    }
    return all;
}

// Sends `payload` through the port, ends the sending side and reads the whole reply.
inline QByteArray exchange(int port, const QByteArray& payload) {
    const int fd = connect_loopback(port);
    if (fd < 0) return "(no connection)";
    QByteArray reply;
    std::thread reader([&] { reply = read_to_end(fd); });
    send_all(fd, payload.constData(), static_cast<size_t>(payload.size()));
    ::shutdown(fd, SHUT_WR);
    reader.join();
    ::close(fd);
    return reply;
}

// Serves every connection with `serve(fd)` on a thread of its own.
class TcpServer {
public:
    explicit TcpServer(std::function<void(int)> serve) : _serve(std::move(serve)) {
        _listener = listen_loopback();
        _port = port_of(_listener);
        _thread = std::thread([this] { accept_loop(); });
    }
    ~TcpServer() {
        _stop = true;
        ::shutdown(_listener, SHUT_RDWR);
        _thread.join();
        ::close(_listener);
        std::lock_guard lock(_mutex);
        for (int fd : _clients) ::shutdown(fd, SHUT_RDWR);
        for (std::thread& worker : _workers) worker.join();
        for (int fd : _clients) ::close(fd);
    }
    int port() const { return _port; }
    int accepted() const { return _accepted.load(); }

    // Echoes until the client ends its side, then ends its own.
    static void echo(int fd) {
        std::vector<char> buffer(65536);
        while (true) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            if (!send_all(fd, buffer.data(), static_cast<size_t>(n))) break;
        }
        ::shutdown(fd, SHUT_WR);
    }

private:
    void accept_loop() {
        while (!_stop) {
            const int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (_stop) return;
                continue;
            }
            _accepted += 1;
            std::lock_guard lock(_mutex);
            _clients.push_back(fd);
            _workers.emplace_back([this, fd] { _serve(fd); });
        }
    }

    std::function<void(int)> _serve;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::thread _thread;
    std::mutex _mutex;
    std::vector<int> _clients;
    std::vector<std::thread> _workers;
};

}  // namespace marivelt::test
