#pragma once

#include "protocols/ssh/ssh_channel.h"

#include <QString>

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marivelt {

// The one owner of an authenticated libssh session and all its channels.
//
// libssh 0.10 allows a session and its channels to be used by one thread at a time
// only, while a connection here is used by many at once: the terminal (GUI thread),
// the server monitor, SFTP calls on the worker pool and tunnel threads. So every libssh
// call after authentication is made by one I/O thread per connection. Other threads
// hand it requests through a queue and wait on condition variables for the result;
// channel bytes pass through per-channel buffers. The session is switched to
// non-blocking mode, so the I/O thread never waits inside libssh: a request the server
// has not answered yet returns SSH_AGAIN and is retried when packets arrive, writes are
// cut to the remote window, and the thread sleeps only in poll() on the socket and a
// wake-up pipe. Bounded inbound buffers give back-pressure: a channel whose reader lags
// is not read, so libssh stops growing its window and the server pauses that channel
// alone.
class SSHTransport : public std::enable_shared_from_this<SSHTransport> {
public:
    // How long a caller waits for the server to answer a request.
    static constexpr std::chrono::seconds request_timeout{30};

    // Takes over a connected and authenticated session (in blocking mode, used by no
    // other thread) and starts its I/O thread. `name` appears in the thread name and
    // the log.
    static std::shared_ptr<SSHTransport> start(ssh_session session, const QString& name, int keep_alive_seconds);
    ~SSHTransport();

    SSHTransport(const SSHTransport&) = delete;
    SSHTransport& operator=(const SSHTransport&) = delete;

    // The session is up and its I/O thread runs.
    bool is_active() const { return _active.load(); }
    // Disconnects and ends the I/O thread; every channel and waiting request fails.
    // Never fails, may be called more than once, from any thread but the I/O thread.
    void shutdown();
    // Why the connection ended, when it ended by itself.
    std::string failure() const;
    // Keep-alives after which the server was heard from, whatever it sent.
    int keep_alives_heard() const { return _keep_alives_heard.load(); }

    // The calls below wait for the server and throw IoError when it refuses or the
    // connection ends.
    std::shared_ptr<SSHChannel> open_session_channel();
    std::shared_ptr<SSHChannel> open_direct_tcpip(const QString& host, int port, const QString& originator_address,
                                                  int originator_port);
    // Asks the server to listen on `port` of the empty address and forward what it
    // accepts here; returns the port it bound.
    int listen_forward(int port);
    // Stops the forward without waiting for the server's answer; connections it opened
    // for the port and nobody accepted yet are closed.
    void cancel_forward(int port);
    // The next channel the server opened for a forward of `port`, or null after the
    // time-out.
    std::shared_ptr<SSHChannel> accept_forward(int port, std::chrono::milliseconds timeout);

private:
    friend class SSHChannel;

    struct Operation {
        const void* key;                        // requests of one key run one after another
        std::function<bool(ssh_session)> step;  // true when finished
        std::function<void(const std::string&)> abort;
    };

    SSHTransport(ssh_session session, const QString& name, int keep_alive_seconds);

    // Runs `attempt` on the I/O thread until it stops answering SSH_AGAIN, and waits.
    void perform(const void* key, std::function<int(ssh_session)> attempt, const std::string& what);
    std::shared_ptr<SSHChannel> open_channel(std::function<int(ssh_channel)> open, const std::string& what);
    void submit(Operation operation);
    void wake();

    void run();
    void run_operations();
    // Waits up to `timeout` ms for the socket or a wake-up, then reads what the socket holds.
    void drain_socket(ssh_event event, int timeout);
    // The session's socket still carries it; asked anew after every call that may have read the socket.
    bool session_up() const;
    // keepalive@openssh.com, which the server must answer; or, to a server that answers it in a way
    // libssh does not take for an answer, a channel-open it refuses.
    void send_keep_alive();
    void send_refused_channel_probe(std::uint64_t heard_before);
    void service_probe();
    // `heard_before`: the packets received before the call that sent it.
    void note_keep_alive_sent(std::uint64_t heard_before);
    // Wraps a global request (forwards), which must not take the answer to a keep-alive for its own.
    std::function<int(ssh_session)> global_request(std::function<int(ssh_session)> attempt);
    bool service_channel(SSHChannel::State& channel);
    void watch(SSHChannel::State& channel);
    static void free_channel(SSHChannel::State& channel);
    // A channel has bytes, an end or a close in libssh that the next pass must read.
    bool has_unread_channel() const;
    void accept_forwarded_channels();
    // `lost`: the connection ended by itself, not by shutdown(); open channels then fail with `why`.
    void fail_everything(const std::string& why, bool lost);
    static void notify(SSHChannel::State& channel);

    ssh_session _session;
    const std::string _name;
    const std::chrono::seconds _keep_alive;
    int _wake_read = -1;
    int _wake_write = -1;
    std::atomic<bool> _wake_pending{false};
    std::atomic<bool> _active{true};

    mutable std::mutex _mutex;  // guards the fields up to `_thread`
    std::condition_variable _forwards_changed;
    bool _stopping = false;
    std::string _failure;
    std::vector<Operation> _incoming;
    std::map<int, std::deque<std::shared_ptr<SSHChannel::State>>> _accepted;  // by forwarded port
    std::map<int, int> _listening;  // forwarded ports and their number of listens

    std::mutex _join_mutex;
    std::thread _thread;

    // I/O thread only.
    std::vector<Operation> _operations;
    std::vector<std::shared_ptr<SSHChannel::State>> _channels;
    int _global_requests_key = 0;
    ssh_counter_struct _packets{};  // packets libssh sent and received
    bool _keep_alive_unanswered = false;
    bool _global_requests_unanswered = false;  // libssh waits for an answer that will not come
    bool _keep_alive_outstanding = false;      // nothing heard since the last keep-alive
    std::uint64_t _keep_alive_in_packets = 0;  // packets received before it went out
    ssh_channel _probe = nullptr;              // the channel-open that stands for a keep-alive
    std::atomic<int> _keep_alives_heard{0};
    bool _unsent_with_window = false;  // the last pass left queued bytes the remote window would take
    bool _end_arrived = false;         // a channel's end or close was read in this pass
    std::uint64_t _accept_checked_packets =
        ~std::uint64_t{0};  // its answer is still in libssh, for the next global request
};

}  // namespace marivelt
