#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

namespace marivelt {

// libssh 0.10 reads its socket 4 KiB per call, each after a poll(): a fast download costs two
// system calls per 4 KiB, which on a fast link keeps the I/O thread busier than the server.
// SocketReadAhead stands between libssh and those calls for the sockets of running sessions: a
// read takes up to 256 KiB from the kernel at once and libssh's next reads are served from it;
// while bytes wait there, a poll of that socket answers readable without asking the kernel. Any
// other socket, call or thread goes straight to the C library.
class SocketReadAhead {
public:
    static constexpr std::size_t capacity = 256 * 1024;

    // Routes libssh's recv() and poll() through here, once per process. False when its imports
    // cannot be rewritten; libssh then reads 4 KiB at a time as before.
    static bool install();

    // From now on the calling thread's reads of `fd` go through a buffer, until `release` or the
    // thread's next `adopt`; other threads read the socket as before. Only that thread may use the
    // socket's session meanwhile. Bytes still buffered at the release are dropped.
    static void adopt(int fd);
    static void release(int fd);

    // What libssh calls in place of the C library's functions.
    static ssize_t recv(int fd, void* buffer, std::size_t length, int flags);
    static int poll(pollfd* fds, nfds_t count, int timeout);
};

}  // namespace marivelt
