#include "protocols/ssh/socket_read_ahead.h"

#include "protocols/ssh/library_imports.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace marivelt {

namespace {

// A poll answered from the buffer this many times without a read in between goes to the kernel:
// should libssh stop reading a socket, its thread then waits instead of spinning.
constexpr int max_polls_without_read = 2;

struct Buffer {
    int fd = -1;
    std::unique_ptr<char[]> data;
    std::size_t head = 0;
    std::size_t tail = 0;
    int polls_without_read = 0;
};

// Each thread reads ahead for the one socket it adopted, so no other thread ever sees its buffer,
// even when the socket was closed by the library and its number taken by someone else's.
thread_local Buffer adopted;

Buffer* own_buffer(int fd) {
    return fd >= 0 && adopted.fd == fd ? &adopted : nullptr;
}

}  // namespace

bool SocketReadAhead::install() {
    static const bool installed = [] {
        // poll first: a recv that buffers needs the poll that reports it.
        if (!redirect_library_import("libssh.so", "poll", reinterpret_cast<void*>(&SocketReadAhead::poll)))
            return false;
        return redirect_library_import("libssh.so", "recv", reinterpret_cast<void*>(&SocketReadAhead::recv));
    }();
    return installed;
}

void SocketReadAhead::adopt(int fd) {
    if (fd < 0) return;
    if (!adopted.data) adopted.data.reset(new char[capacity]);
    adopted.fd = fd;
    adopted.head = adopted.tail = 0;
    adopted.polls_without_read = 0;
}

void SocketReadAhead::release(int fd) {
    if (fd < 0 || adopted.fd != fd) return;
    adopted = Buffer{};
}

ssize_t SocketReadAhead::recv(int fd, void* data, std::size_t length, int flags) {
    Buffer* buffer = flags == 0 && length > 0 ? own_buffer(fd) : nullptr;
    if (!buffer) return ::recv(fd, data, length, flags);
    buffer->polls_without_read = 0;
    if (buffer->head == buffer->tail) {
        if (length >= capacity) return ::recv(fd, data, length, 0);
        const ssize_t n = ::recv(fd, buffer->data.get(), capacity, 0);
        if (n <= 0) return n;  // the end or an error, with its errno
        buffer->head = 0;
        buffer->tail = static_cast<std::size_t>(n);
    }
    const std::size_t count = std::min(length, buffer->tail - buffer->head);
    std::memcpy(data, buffer->data.get() + buffer->head, count);
    buffer->head += count;
    return static_cast<ssize_t>(count);
}

int SocketReadAhead::poll(pollfd* fds, nfds_t count, int timeout) {
    const auto waiting = [&](nfds_t i) -> Buffer* {
        Buffer* buffer = (fds[i].events & POLLIN) ? own_buffer(fds[i].fd) : nullptr;
        return buffer && buffer->head != buffer->tail && buffer->polls_without_read < max_polls_without_read ? buffer
                                                                                                             : nullptr;
    };
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) ready += waiting(i) ? 1 : 0;
    if (ready == 0) return ::poll(fds, count, timeout);
    // Bytes are waiting here: the other sockets are looked at again once these are read.
    for (nfds_t i = 0; i < count; ++i) {
        Buffer* buffer = waiting(i);
        fds[i].revents = buffer ? POLLIN : 0;
        if (buffer) ++buffer->polls_without_read;
    }
    return ready;
}

}  // namespace marivelt
