#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace marivelt {

class SSHChannel;
class SSHTransport;
struct TunnelContext;

// The accept loop of one running tunnel, on the tunnel's own thread: it takes each client
// (a local rule's listener, or the server's forwarded port for a remote rule), pairs it with
// the other side and hands the pair to a forwarding thread, until the tunnel is stopped or
// its connection is lost. It tells the engine only through `Reports`, so a loop that outlives
// its engine reports nothing.
class TunnelAcceptLoop {
public:
    struct Reports {
        // A client whose other side could not be reached; the count of such in a row.
        std::function<void(int failures_in_a_row, const QString& message)> connection_failed;
        // The loop ended for a reason other than a stop.
        std::function<void(const QString& message)> failed;
    };

    TunnelAcceptLoop(std::shared_ptr<TunnelContext> context, std::shared_ptr<SSHTransport> transport, Reports reports);

    // Accepts on the context's listener and closes it when the loop ends.
    void run_local();
    // Accepts what the server forwards from its `server_port`.
    void run_remote(int server_port);

private:
    // Carries one accepted connection on a forwarding thread of the tunnel.
    void start_forward(int socket_fd, std::shared_ptr<SSHChannel> channel, const char* thread_prefix);

    std::shared_ptr<TunnelContext> _context;
    std::shared_ptr<SSHTransport> _transport;
    Reports _reports;
};

}  // namespace marivelt
