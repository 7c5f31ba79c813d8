#pragma once

#include <memory>

namespace marivelt {

class KnownHostsManager;
class SSHConnection;
class WorkerPool;
struct Host;
struct SSHCredentials;

// A login without a terminal (tunnels, SFTP): no shell, no agent or X11 forwarding, and
// only host keys a terminal session has recorded pass. Freed with deleteLater, since its
// last holder may let go inside one of its own signals.
std::shared_ptr<SSHConnection> make_background_ssh_connection(const Host& host, const SSHCredentials& credentials,
                                                              KnownHostsManager& known_hosts, WorkerPool& workers,
                                                              int timeout_s);

}  // namespace marivelt
