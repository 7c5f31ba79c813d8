#pragma once

#include <QString>

namespace marivelt {

// Plain IPv4 TCP sockets of the tunnels. Failures throw IoError with the system's text.
namespace tunnel_sockets {

// A listening socket on (address, port) with address reuse and the system's longest
// accept queue: the kernel resets clients of a burst that overflows a short one.
int open_listener(const QString& address, int port);
// A blocking connection to (address, port).
int connect_to(const QString& address, int port);
// The port a socket is bound to.
int local_port(int fd);

}  // namespace tunnel_sockets

}  // namespace marivelt
