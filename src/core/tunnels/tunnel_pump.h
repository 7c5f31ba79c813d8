#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace marivelt {

class SSHChannel;

// One forwarded connection: a local TCP socket and its SSH channel, carried both ways.
class TunnelPump {
public:
    // Takes over the socket; the channel is shared with nobody else.
    TunnelPump(int socket_fd, std::shared_ptr<SSHChannel> channel);
    ~TunnelPump();

    TunnelPump(const TunnelPump&) = delete;
    TunnelPump& operator=(const TunnelPump&) = delete;

    // Carries bytes until both directions have ended, or one failed or `abort` was
    // called; then closes both ends. An end in one direction is passed on (EOF to the
    // channel, a write shutdown to the socket) while the other goes on. Blocks; the
    // channel-to-socket direction runs on a second thread.
    void run();
    // Wakes both directions from any thread; the socket is shut down, not released,
    // while `run` may still use it. After a failure of the channel's connection the
    // socket is reset when it closes.
    void abort();

private:
    void socket_to_channel();
    void channel_to_socket();

    std::mutex _close_mutex;  // the socket is released under it, so abort never shuts a reused number
    int _fd;
    std::shared_ptr<SSHChannel> _channel;
    std::atomic<bool> _aborted{false};
};

}  // namespace marivelt
