#include "core/tunnels/tunnel_pump.h"

#include "protocols/ssh/ssh_channel.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

namespace marivelt {

namespace {
constexpr qsizetype BUFFER_SIZE = 65536;
}  // namespace

TunnelPump::TunnelPump(int socket_fd, std::shared_ptr<SSHChannel> channel)
    : _fd(socket_fd), _channel(std::move(channel)) {}

TunnelPump::~TunnelPump() {
    if (_fd >= 0) ::close(_fd);
}

void TunnelPump::abort() {
    std::lock_guard lock(_close_mutex);
    if (_aborted.exchange(true) || _fd < 0) return;
    if (_channel->failure().empty()) {
        ::shutdown(_fd, SHUT_RDWR);
    } else {
        // The SSH connection was lost: the client gets a reset, never an end of stream it could take
        // for a complete answer. Shutting the reading side wakes it without a FIN; the close resets.
        const linger reset{1, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::shutdown(_fd, SHUT_RD);
    }
    _channel->close();
}

void TunnelPump::run() {
    std::thread other([this] {
        pthread_setname_np(pthread_self(), "tunnel-pump");
        channel_to_socket();
    });
    socket_to_channel();
    other.join();
    _channel->close();
    std::lock_guard lock(_close_mutex);
    ::close(_fd);
    _fd = -1;
}

void TunnelPump::socket_to_channel() {
    // One buffer for the connection's life: the channel copies what it queues.
    auto buffer = std::make_unique<char[]>(BUFFER_SIZE);
    while (true) {
        const ssize_t n = ::recv(_fd, buffer.get(), BUFFER_SIZE, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            abort();
            return;
        }
        if (n == 0) {
            if (!_aborted.load()) _channel->send_eof();
            return;
        }
        try {
            _channel->write_all(QByteArray::fromRawData(buffer.get(), static_cast<qsizetype>(n)));
        } catch (const std::exception&) {
            // The peer closed the channel: what it sent before still goes to the socket.
            ::shutdown(_fd, SHUT_RD);
            return;
        }
    }
}

void TunnelPump::channel_to_socket() {
    auto buffer = std::make_unique<char[]>(BUFFER_SIZE);
    while (true) {
        qsizetype n;
        try {
            n = _channel->read_into(buffer.get(), BUFFER_SIZE);
        } catch (const std::exception&) {
            abort();
            return;
        }
        if (n == 0) {
            ::shutdown(_fd, SHUT_WR);
            return;
        }
        for (qsizetype sent = 0; sent < n;) {
            const ssize_t written = ::send(_fd, buffer.get() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                abort();
                return;
            }
            sent += written;
        }
    }
}

}  // namespace marivelt
