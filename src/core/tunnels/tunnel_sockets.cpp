/*
 * Opens the listening and the connecting sockets, both through one IPv4 lookup that turns an
 * address and port into a socket address. Descriptors are returned to the caller, who has to close
 * them; on failure the socket is closed here before IoError is thrown.
 */
#include "core/tunnels/tunnel_sockets.h"

#include "utils/errors.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace marivelt::tunnel_sockets {

namespace {

std::string system_text(int error) {
    return std::strerror(error);
}

sockaddr_in resolve(const QString& address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<uint16_t>(port));
    const QByteArray text = address.toUtf8();
    // A dotted address is taken as it is; only a name goes to the resolver, which may block.
    if (::inet_pton(AF_INET, text.constData(), &result.sin_addr) == 1) return result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(text.constData(), nullptr, &hints, &found);
    if (rc != 0 || !found) throw IoError(rc != 0 ? ::gai_strerror(rc) : "no IPv4 address");
    // The first address found is used, copied out before the list is freed; the port set above
    // stays.
    result.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return result;
}

}  // namespace

int open_listener(const QString& address, int port) {
    // Checked before the cast to 16 bits, where 65536 would turn into 0. Port 0 itself is allowed:
    // the system picks a free port, which local_port can read back.
    if (port < 0 || port > 65535) throw IoError("port out of range");
    const sockaddr_in where = resolve(address, port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw IoError(system_text(errno));
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw IoError(system_text(error));
    }
    return fd;
}

int connect_to(const QString& address, int port) {
    const sockaddr_in where = resolve(address, port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw IoError(system_text(errno));
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        throw IoError(system_text(error));
    }
    // Small writes, such as single keystrokes, go out without waiting to be gathered.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
}

int local_port(int fd) {
    sockaddr_in where{};
    socklen_t length = sizeof where;
    // 0 stands for failure here, not an exception.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) return 0;
    return ntohs(where.sin_port);
}

}  // namespace marivelt::tunnel_sockets
