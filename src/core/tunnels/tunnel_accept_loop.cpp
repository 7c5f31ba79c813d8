/*
 * Joins TCP sockets to SSH channels, one pump and one thread per client. Both loops follow the
 * same cycle: wait up to a second for a client, look at the stop flag, obtain the other side, then
 * pass the pair to start_forward. The local loop polls a listening socket and opens a channel for
 * each client; the remote loop takes channels from the transport and connects a socket for each. A
 * stop ends a loop silently, while a lost connection or listener ends it with one `failed` report.
 */
#include "core/tunnels/tunnel_accept_loop.h"

#include "core/tunnels/tunnel_context.h"
#include "core/tunnels/tunnel_sockets.h"
#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_transport.h"
#include "utils/logger.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace marivelt {

namespace {

// The engine's channel: whoever filters the log sees the tunnels' messages in one place.
const Logger tunnel_accept_loop_log("marivelt.core.tunnel_engine");

// How long a wait for a client lasts before the loop looks at the stop flag and the connection.
constexpr int tunnel_accept_poll_ms = 1000;

const QString tunnel_accept_connection_lost = QStringLiteral("SSH connection lost.");

}  // namespace

TunnelAcceptLoop::TunnelAcceptLoop(std::shared_ptr<TunnelContext> context, std::shared_ptr<SSHTransport> transport,
                                   Reports reports)
    : _context(std::move(context)), _transport(std::move(transport)), _reports(std::move(reports)) {}

void TunnelAcceptLoop::run_local() {
    const std::shared_ptr<TunnelContext>& context = _context;
    const std::shared_ptr<SSHTransport>& transport = _transport;
    const PortForwardRule& rule = context->rule;
    const int listener = context->listen_fd;
    std::optional<QString> failure;
    // Counts clients refused since the last success: refused, refused, served, refused reports 1,
    // 2 and then 1 again, so a single success restarts the count.
    int refused_in_a_row = 0;
    while (!context->stop.load()) {
        context->threads.reap();
        pollfd fds[2] = {{listener, POLLIN, 0}, {context->wake_read, POLLIN, 0}};
        // Without a wake pipe only the listener is polled, and a stop is then noticed when the
        // wait times out, after at most a second.
        const int ready = ::poll(fds, context->wake_read >= 0 ? 2 : 1, tunnel_accept_poll_ms);
        // Tested before the poll result is read: a stop sets the flag and then writes the wake
        // byte, which is not drained here because the loop ends on it.
        if (context->stop.load()) break;
        if (ready < 0 && errno == EINTR) continue;
        // An idle second is the moment to look at the connection, since with no client arriving
        // nothing else would show that it was lost.
        if (ready == 0) {
            if (!transport->is_active()) {
                failure = tunnel_accept_connection_lost;
                break;
            }
            continue;
        }
        if (ready < 0 || (fds[0].revents & (POLLERR | POLLNVAL))) {
            failure = QStringLiteral("Listen socket closed unexpectedly.");
            break;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int client = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client < 0) {
            // These errors do not mean the listener is gone. With ECONNABORTED, for instance, the
            // client left before it was accepted, and the tunnel goes on for the next one.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            if (!context->stop.load()) failure = QStringLiteral("Listen socket closed unexpectedly.");
            break;
        }
        // Turns off Nagle's algorithm, so small writes such as single keystrokes are sent on
        // without being held back to fill a packet.
        const int yes = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        std::shared_ptr<SSHChannel> channel;
        try {
            channel = transport->open_direct_tcpip(rule.remote_host, rule.remote_port.value_or(0),
                                                   QString::fromLatin1(address), ntohs(peer.sin_port));
        } catch (const std::exception& error) {
            tunnel_accept_loop_log.warning("Failed to open channel for rule %lld: %s",
                                           static_cast<long long>(context->rule_id), error.what());
            const QString message = QString::fromUtf8(error.what());
            ++refused_in_a_row;
            _reports.connection_failed(refused_in_a_row, message);
            ::close(client);  // after the report: a client that saw its end finds the report sent
            continue;
        }
        refused_in_a_row = 0;
        start_forward(client, std::move(channel), "tunnel-fwd-");
    }
    // The port is free again as soon as the loop ends.
    ::close(listener);
    // Keeps the context's destructor from closing the same number again, which by then may belong
    // to another open file.
    context->listen_fd = -1;
    // Reported after the close, so whoever starts the tunnel anew in answer finds this listener
    // gone.
    if (failure) _reports.failed(*failure);
}

void TunnelAcceptLoop::run_remote(int server_port) {
    const std::shared_ptr<TunnelContext>& context = _context;
    const std::shared_ptr<SSHTransport>& transport = _transport;
    const PortForwardRule& rule = context->rule;
    std::optional<QString> failure;
    int refused_in_a_row = 0;
    while (!context->stop.load()) {
        context->threads.reap();
        std::shared_ptr<SSHChannel> channel;
        try {
            channel = transport->accept_forward(server_port, std::chrono::milliseconds(tunnel_accept_poll_ms));
        } catch (const std::exception&) {
            // With the stop flag set, an exception here is part of the shutdown and not a failure
            // to report.
            if (!context->stop.load()) failure = tunnel_accept_connection_lost;
            break;
        }
        if (context->stop.load()) break;
        // No channel means the wait passed without a client, so this is where an idle loop checks
        // the connection.
        if (!channel) {
            if (!transport->is_active()) {
                failure = tunnel_accept_connection_lost;
                break;
            }
            continue;
        }
        int local = -1;
        try {
            // For a remote rule, bind_address and local_port name the target to connect to on this
            // side; for a local rule the same fields name the listener.
            local = tunnel_sockets::connect_to(rule.bind_address, rule.local_port);
        } catch (const std::exception& error) {
            tunnel_accept_loop_log.warning("Cannot connect to local %s:%d for rule %lld: %s", rule.bind_address,
                                           rule.local_port, static_cast<long long>(context->rule_id), error.what());
            channel->close();
            const QString message =
                QStringLiteral("Cannot connect to %1:%2: %3")
                    .arg(rule.bind_address, QString::number(rule.local_port), QString::fromUtf8(error.what()));
            ++refused_in_a_row;
            _reports.connection_failed(refused_in_a_row, message);
            continue;
        }
        refused_in_a_row = 0;
        start_forward(local, std::move(channel), "tunnel-rfwd-");
    }
    if (failure) _reports.failed(*failure);
}

void TunnelAcceptLoop::start_forward(int socket_fd, std::shared_ptr<SSHChannel> channel, const char* thread_prefix) {
    const std::shared_ptr<TunnelContext>& context = _context;
    auto pump = std::make_shared<TunnelPump>(socket_fd, std::move(channel));
    {
        // The pump is entered before the stop flag is read, while a stop sets the flag before it
        // copies the set. Whichever comes first, the pump is aborted by one side or the other.
        std::lock_guard lock(context->forwards_mutex);
        context->forwards.insert(pump);
    }
    context->active_channels.fetch_add(1);
    // A stop that took its snapshot of the pairs just before this one was entered.
    if (context->stop.load()) pump->abort();
    // Started even for a pump that was just aborted, because leaving the set and lowering the
    // count happen at the end of this thread.
    context->threads.start(thread_prefix + std::to_string(context->rule_id), [context, pump] {
        pump->run();
        {
            std::lock_guard lock(context->forwards_mutex);
            context->forwards.erase(pump);
        }
        // finish_stop may have reset the count to 0 while a thread past its deadline still ran.
        // Lowering it only from above zero keeps it at 0, where a plain decrement would leave -1.
        int count = context->active_channels.load();
        while (count > 0 && !context->active_channels.compare_exchange_weak(count, count - 1)) {
        }
    });
}

}  // namespace marivelt
