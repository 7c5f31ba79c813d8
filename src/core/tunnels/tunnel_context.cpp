/*
 * Holds the descriptors and live pumps of one started tunnel, and the means to interrupt them from
 * another thread.
 */
#include "core/tunnels/tunnel_context.h"

#include "protocols/ssh/connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace marivelt {

bool TunnelConnection::is_alive() const {
    return connection && connection->is_connected();
}

TunnelContext::TunnelContext(PortForwardRule start_rule) : rule(std::move(start_rule)), rule_id(rule.id.value_or(0)) {
    info.rule_id = rule_id;
    info.state = TunnelState::STARTING;
    int fds[2];
    // If this fails, both ends stay -1 and waking does nothing.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        wake_read = fds[0];
        wake_write = fds[1];
    }
}

TunnelContext::~TunnelContext() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
}

void TunnelContext::wake_accept_loop() {
    if (wake_write < 0) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_write, &byte, 1);
}

void TunnelContext::abort_forwards() {
    // Aborted from a copy, outside the mutex, because a forwarding thread needs that mutex to take
    // its own pump out of the set.
    std::vector<std::shared_ptr<TunnelPump>> live;
    {
        std::lock_guard lock(forwards_mutex);
        live.assign(forwards.begin(), forwards.end());
    }
    for (auto& pump : live) pump->abort();
}

}  // namespace marivelt
