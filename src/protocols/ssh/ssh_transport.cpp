#include "protocols/ssh/ssh_transport.h"

#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/ssh_log_bridge.h"

#include <libssh/callbacks.h>
#include <libssh/server.h>  // ssh_send_keepalive, ssh_channel_open_x11

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <set>

namespace marivelt {

namespace {

const Logger ssh_transport_log("marivelt.protocols.ssh.ssh_transport");

// The most handed to libssh in one write; the remote window usually caps it first.
constexpr qsizetype max_write_chunk = 256 * 1024;
// The most read in one call while the receive window is still open wide enough.
constexpr qsizetype small_read = 64 * 1024;
// Socket reads (4 KiB each inside libssh) between two passes over the channels.
constexpr int max_reads_per_pass = 64;
// Poll at least this often, so a missed wake-up costs a moment, never a hang.
constexpr int max_poll_ms = 500;

const char* const connection_closed = "SSH connection closed";

// Room for one channel read. Its bytes are left uninitialised: only what libssh writes
// into it becomes resident memory.
class ReadBuffer {
public:
    void reserve(std::size_t size) {
        if (size <= _size) return;
        _data.reset(new char[size]);
        _size = size;
    }
    char* data() { return _data.get(); }

private:
    std::unique_ptr<char[]> _data;
    std::size_t _size = 0;
};

// A request's result, handed from the I/O thread to the thread that waits for it.
struct Completion {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::string error;

    void finish(std::string failure = {}) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            error = std::move(failure);
        }
        cv.notify_all();
    }

    void wait(std::chrono::milliseconds timeout, const std::string& what) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, timeout, [this] { return done; })) throw IoError(what + ": no answer from the server");
        if (!error.empty()) throw IoError(error);
    }
};

int on_wake(socket_t fd, int, void*) {
    char drain[256];
    while (::read(fd, drain, sizeof drain) > 0) {
    }
    return 0;
}

int on_channel_data(ssh_session, ssh_channel, void*, uint32_t, int is_stderr, void* userdata) {
    auto* channel = static_cast<SSHChannel::State*>(userdata);
    (is_stderr ? channel->unread_stderr : channel->unread) = true;
    return 0;  // left in libssh's buffer for the reads, which also open the window
}

void on_channel_eof(ssh_session, ssh_channel, void* userdata) {
    auto* channel = static_cast<SSHChannel::State*>(userdata);
    channel->unread = true;
    channel->peer_eof = true;
    if (channel->end_arrived) *channel->end_arrived = true;
}

void on_channel_close(ssh_session, ssh_channel, void* userdata) {
    auto* channel = static_cast<SSHChannel::State*>(userdata);
    channel->unread = true;
    channel->peer_eof = true;
    channel->peer_closed = true;
    if (channel->end_arrived) *channel->end_arrived = true;
}

std::string session_error(ssh_session session, const std::string& what) {
    const char* text = ssh_get_error(session);
    if (!text || !*text) return what;
    return what + ": " + text;
}

}  // namespace

std::shared_ptr<SSHTransport> SSHTransport::start(ssh_session session, const QString& name, int keep_alive_seconds) {
    std::shared_ptr<SSHTransport> transport(new SSHTransport(session, name, keep_alive_seconds));
    transport->_thread = std::thread([raw = transport.get()] { raw->run(); });
    return transport;
}

SSHTransport::SSHTransport(ssh_session session, const QString& name, int keep_alive_seconds)
    : _session(session), _name(name.toStdString()), _keep_alive(std::max(keep_alive_seconds, 0)) {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        ssh_disconnect(session);
        ssh_free(session);
        throw IoError("Cannot create the SSH wake-up pipe");
    }
    _wake_read = fds[0];
    _wake_write = fds[1];
}

SSHTransport::~SSHTransport() {
    shutdown();
    ::close(_wake_read);
    ::close(_wake_write);
}

void SSHTransport::shutdown() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    wake();
    std::lock_guard join_lock(_join_mutex);
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
}

std::string SSHTransport::failure() const {
    std::lock_guard lock(_mutex);
    return _failure;
}

void SSHTransport::wake() {
    if (!_wake_pending.exchange(true)) {
        const char byte = 1;
        [[maybe_unused]] ssize_t written = ::write(_wake_write, &byte, 1);
    }
}

void SSHTransport::submit(Operation operation) {
    std::string refused;
    {
        std::lock_guard lock(_mutex);
        if (!_stopping && _active.load()) {
            _incoming.push_back(std::move(operation));
        } else {
            refused = _failure.empty() ? connection_closed : _failure;
        }
    }
    if (!refused.empty()) {
        operation.abort(refused);
        return;
    }
    wake();
}

void SSHTransport::perform(const void* key, std::function<int(ssh_session)> attempt, const std::string& what) {
    auto completion = std::make_shared<Completion>();
    submit(Operation{key,
                     [attempt = std::move(attempt), completion, what](ssh_session session) {
                         const int rc = attempt(session);
                         if (rc == SSH_AGAIN) return false;
                         completion->finish(rc == SSH_OK ? std::string() : session_error(session, what));
                         return true;
                     },
                     [completion](const std::string& why) { completion->finish(why); }});
    completion->wait(request_timeout, what);
}

std::shared_ptr<SSHChannel> SSHTransport::open_channel(std::function<int(ssh_channel)> open, const std::string& what) {
    auto state = std::make_shared<SSHChannel::State>();
    try {
        perform(
            state.get(),
            [this, state, open = std::move(open)](ssh_session session) {
                if (!state->raw) state->raw = ssh_channel_new(session);
                if (!state->raw) return SSH_ERROR;
                const int rc = open(state->raw);
                if (rc == SSH_OK) {
                    watch(*state);
                    _channels.push_back(state);
                } else if (rc == SSH_ERROR) {
                    ssh_channel_free(state->raw);
                    state->raw = nullptr;
                }
                return rc;
            },
            what);
    } catch (...) {
        // An answer that comes after we gave up opens a channel nobody uses: close it.
        {
            std::lock_guard lock(state->mutex);
            state->local_closed = true;
        }
        wake();
        throw;
    }
    return std::make_shared<SSHChannel>(state, shared_from_this());
}

std::shared_ptr<SSHChannel> SSHTransport::open_session_channel() {
    return open_channel([](ssh_channel channel) { return ssh_channel_open_session(channel); },
                        "Cannot open an SSH session channel");
}

namespace {

// libssh words a refused channel-open as "... channel 45 error (1) open failed": the reason code and
// the server's own text. In the user's words, with the destination; anything else is left as it is.
std::string forward_refusal(const std::string& error, const std::string& destination) {
    // The reason codes of SSH_MSG_CHANNEL_OPEN_FAILURE (RFC 4254, 5.1).
    enum : int { administratively_prohibited = 1, connect_failed = 2, unknown_channel_type = 3, resource_shortage = 4 };
    static const std::regex refused(R"(error \((\d+)\)\s*(.*)$)");
    std::smatch match;
    if (!std::regex_search(error, match, refused)) return error;
    const std::string detail = match[2].str();
    switch (std::atoi(match[1].str().c_str())) {
        case administratively_prohibited:
            return "The server does not allow forwarding to " + destination;
        case connect_failed:
            return "The server could not connect to " + destination + (detail.empty() ? "" : ": " + detail);
        case unknown_channel_type:
            return "The server does not offer forwarding (to " + destination + ")";
        case resource_shortage:
            return "The server has no room for another connection to " + destination;
        default:
            return "The server refused the connection to " + destination + (detail.empty() ? "" : ": " + detail);
    }
}

}  // namespace

std::shared_ptr<SSHChannel> SSHTransport::open_direct_tcpip(const QString& host, int port,
                                                            const QString& originator_address, int originator_port) {
    const std::string remote = host.toStdString();
    const std::string origin = originator_address.toStdString();
    const std::string destination = remote + ":" + std::to_string(port);
    try {
        return open_channel(
            [remote, port, origin, originator_port](ssh_channel channel) {
                return ssh_channel_open_forward(channel, remote.c_str(), port, origin.c_str(), originator_port);
            },
            "Cannot open a forwarded connection to " + destination);
    } catch (const IoError& error) {
        const std::string refusal = forward_refusal(error.what(), destination);
        if (refusal == error.what()) throw;
        throw IoError(refusal);
    }
}

namespace {

// The address a remote forward asks the server to listen on. The empty address means every
// interface wherever the server lets the client choose; "localhost" keeps the port on the
// server's loopback, the usual default of SSH clients. The cancel names the same one.
constexpr const char* remote_forward_address = "localhost";

}  // namespace

int SSHTransport::listen_forward(int port) {
    auto bound = std::make_shared<int>(0);
    perform(&_global_requests_key, global_request([port, bound](ssh_session session) {
        return ssh_channel_listen_forward(session, remote_forward_address, port, bound.get());
    }),
            "The server refused to forward port " + std::to_string(port));
    const int result = *bound > 0 ? *bound : port;
    std::lock_guard lock(_mutex);
    _listening[result] += 1;
    return result;
}

void SSHTransport::cancel_forward(int port) {
    std::deque<std::shared_ptr<SSHChannel::State>> orphans;
    {
        std::lock_guard lock(_mutex);
        auto found = _listening.find(port);
        if (found != _listening.end() && --found->second <= 0) {
            _listening.erase(found);
            // Connections the server opened for the port that nobody took any more.
            auto queued = _accepted.find(port);
            if (queued != _accepted.end()) {
                orphans = std::move(queued->second);
                _accepted.erase(queued);
            }
        }
    }
    for (auto& state : orphans) {
        {
            std::lock_guard lock(state->mutex);
            state->local_closed = true;
        }
        state->changed.notify_all();
    }
    _forwards_changed.notify_all();
    // Nobody waits for the answer: a stop must not hang on a server that stopped talking.
    auto request = global_request(
        [port](ssh_session session) { return ssh_channel_cancel_forward(session, remote_forward_address, port); });
    submit(Operation{&_global_requests_key, [request](ssh_session session) { return request(session) != SSH_AGAIN; },
                     [](const std::string&) {}});
    wake();
}

std::shared_ptr<SSHChannel> SSHTransport::accept_forward(int port, std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    auto ready = [&] { return _stopping || !_active.load() || !_accepted[port].empty() || !_listening.count(port); };
    _forwards_changed.wait_for(lock, timeout, ready);
    auto& queue = _accepted[port];
    if (queue.empty()) {
        if (_stopping || !_active.load()) throw IoError(_failure.empty() ? connection_closed : _failure);
        return nullptr;
    }
    auto state = queue.front();
    queue.pop_front();
    lock.unlock();
    return std::make_shared<SSHChannel>(state, shared_from_this());
}

void SSHTransport::notify(SSHChannel::State& channel) {
    channel.changed.notify_all();
    std::lock_guard lock(channel.callback_mutex);
    if (channel.callback) channel.callback();
}

// ---- I/O thread ----------------------------------------------------------------------

void SSHTransport::run() {
    install_ssh_log_bridge();
    pthread_setname_np(pthread_self(), "ssh-io");
    ssh_set_blocking(_session, 0);

    ssh_event event = ssh_event_new();
    ssh_event_add_session(event, _session);
    ssh_event_add_fd(event, _wake_read, POLLIN, on_wake, nullptr);

    using Clock = std::chrono::steady_clock;
    auto next_keep_alive = Clock::now() + _keep_alive;
    // A server whose TCP stack still answers but which has stopped working sends nothing:
    // three intervals without a single packet end the connection.
    ssh_set_counters(_session, nullptr, &_packets);
    auto last_heard = Clock::now();
    std::uint64_t heard_packets = 0;
    std::string why;
    while (true) {
        _wake_pending.store(false);
        {
            std::lock_guard lock(_mutex);
            if (_stopping) break;
            for (Operation& operation : _incoming) _operations.push_back(std::move(operation));
            _incoming.clear();
        }
        run_operations();
        bool listening;
        {
            std::lock_guard lock(_mutex);
            listening = !_listening.empty();
        }
        // A channel-open can only have been queued by a packet that arrived since the last look.
        if (listening && _packets.in_packets != _accept_checked_packets) {
            _accept_checked_packets = _packets.in_packets;
            accept_forwarded_channels();
        }
        const std::uint64_t packets_before_service = _packets.in_packets;
        _unsent_with_window = false;
        _channels.erase(std::remove_if(_channels.begin(), _channels.end(),
                                       [this](const auto& channel) { return !service_channel(*channel); }),
                        _channels.end());
        // Reading one channel can take in packets for a channel serviced before it: their data
        // waits in the library's buffers, where polling the socket does not see it.
        const bool unread_packets = _packets.in_packets != packets_before_service;
        if (_keep_alive.count() > 0) {
            service_probe();
            if (_packets.in_packets != heard_packets) {
                heard_packets = _packets.in_packets;
                last_heard = Clock::now();
            }
            if (_keep_alive_outstanding && _packets.in_packets != _keep_alive_in_packets) {
                _keep_alive_outstanding = false;
                _keep_alives_heard.fetch_add(1);
            }
            if (Clock::now() - last_heard >= 3 * _keep_alive) {
                why = "SSH connection lost: the server did not answer for " +
                      std::to_string(
                          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_heard).count()) +
                      " seconds";
                break;
            }
            if (Clock::now() >= next_keep_alive) {
                send_keep_alive();
                next_keep_alive = Clock::now() + _keep_alive;
            }
        }
        if (!session_up()) {
            why = session_error(_session, "SSH connection lost");
            break;
        }
        int timeout = max_poll_ms;
        if (_keep_alive.count() > 0) {
            const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(next_keep_alive - Clock::now());
            timeout = static_cast<int>(std::clamp<long long>(until.count(), 0, max_poll_ms));
        }
        // Packets read by the passes above may hold channel data or a channel-open that no
        // socket event would announce again.
        if (_wake_pending.load() || unread_packets || _unsent_with_window || has_unread_channel() ||
            (listening && _packets.in_packets != _accept_checked_packets))
            timeout = 0;
        if (!_operations.empty()) timeout = std::min(timeout, 50);  // answers are polled for, not signalled
        drain_socket(event, timeout);
    }

    // Only a shutdown asked here leaves the reason empty: channels then end as closed, not failed.
    const bool lost = !why.empty();
    if (!lost) why = connection_closed;
    fail_everything(why, lost);
    ssh_event_remove_fd(event, _wake_read);
    ssh_event_remove_session(event, _session);
    ssh_event_free(event);
    for (auto& channel : _channels) free_channel(*channel);
    _channels.clear();
    if (_probe) ssh_channel_free(_probe);
    _probe = nullptr;
    ssh_disconnect(_session);
    ssh_free(_session);
    _session = nullptr;
    ssh_transport_log.debug("SSH transport %s ended: %s", _name, why);
}

bool SSHTransport::session_up() const {
    // libssh may leave a session whose socket failed "connected", with the error in its status only,
    // and a socket closed under it out of every later poll.
    return ssh_is_connected(_session) && !(ssh_get_status(_session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) &&
           ssh_get_fd(_session) != SSH_INVALID_SOCKET;
}

void SSHTransport::drain_socket(ssh_event event, int timeout) {
    // libssh takes at most 4 KiB from the socket per poll: a stream arriving fast would cost a
    // whole pass over every channel for each of those. Read on while the socket has bytes, up to
    // a bound that keeps requests, writes and the other channels served.
    //
    // A channel's end stops the reading: a server that ends the connection right after a channel's close
    // would have its TCP end read in the same pass, and libssh gives nothing of a dead session, not even
    // output it has already received. The next pass reads that channel while the session is still up.
    _end_arrived = false;
    int handled = ssh_event_dopoll(event, timeout);
    for (int reads = 1; handled == SSH_OK && !_end_arrived && reads < max_reads_per_pass; ++reads)
        handled = ssh_event_dopoll(event, 0);
}

void SSHTransport::run_operations() {
    std::set<const void*> busy;
    for (auto it = _operations.begin(); it != _operations.end();) {
        if (busy.count(it->key)) {
            ++it;
            continue;
        }
        if (it->step(_session)) {
            it = _operations.erase(it);
        } else {
            busy.insert(it->key);
            ++it;
        }
    }
}

void SSHTransport::send_keep_alive() {
    // libssh keeps one global request state: while a forward waits for its answer, a
    // keep-alive would collect that answer instead.
    for (const Operation& operation : _operations) {
        if (operation.key == &_global_requests_key) return;
    }
    // Taken first: the call that sends may also read the answer.
    const std::uint64_t heard_before = _packets.in_packets;
    if (!_global_requests_unanswered) {
        const std::uint64_t sent = _packets.out_packets;
        ssh_send_keepalive(_session);
        // A call that finds the last keep-alive's answer only collects it; the next one sends.
        if (_packets.out_packets == sent) ssh_send_keepalive(_session);
        if (_packets.out_packets != sent) {
            _keep_alive_unanswered = true;
            note_keep_alive_sent(heard_before);
            return;
        }
        // Nothing went out: libssh still waits for the last one's answer. Silence is left to the
        // three-interval rule; but a server heard from since then answered with something else
        // (tinysshd with SSH_MSG_UNIMPLEMENTED), and libssh will never send another.
        if (_packets.in_packets == _keep_alive_in_packets) return;
        _global_requests_unanswered = true;
        ssh_transport_log.debug("SSH transport %s: the server does not answer keep-alives; probing with a channel",
                                _name);
    }
    send_refused_channel_probe(heard_before);
}

void SSHTransport::send_refused_channel_probe(std::uint64_t heard_before) {
    if (_probe) return;  // the last one is still unanswered: the silence rule decides
    _probe = ssh_channel_new(_session);
    if (!_probe) return;
    note_keep_alive_sent(heard_before);
    service_probe();
}

void SSHTransport::service_probe() {
    if (!_probe) return;
    // No server takes an X11 channel from a client: its refusal, a state of this channel alone, is the
    // answer. A session channel would do on most servers, but closing one ends tinysshd's connection.
    const int rc = ssh_channel_open_x11(_probe, "127.0.0.1", 0);
    if (rc == SSH_AGAIN) return;
    if (rc == SSH_OK) ssh_channel_close(_probe);
    ssh_channel_free(_probe);
    _probe = nullptr;
}

void SSHTransport::note_keep_alive_sent(std::uint64_t heard_before) {
    _keep_alive_in_packets = heard_before;
    _keep_alive_outstanding = true;
}

std::function<int(ssh_session)> SSHTransport::global_request(std::function<int(ssh_session)> attempt) {
    return [this, attempt = std::move(attempt)](ssh_session session) {
        const int rc = attempt(session);
        if (rc == SSH_AGAIN || !_keep_alive_unanswered) return rc;
        // That was the keep-alive's answer, collected instead of sending the request: ask again.
        _keep_alive_unanswered = false;
        return SSH_AGAIN;
    };
}

void SSHTransport::accept_forwarded_channels() {
    while (true) {
        int port = 0;
        char* originator = nullptr;
        int originator_port = 0;
        ssh_channel raw = ssh_channel_open_forward_port(_session, 0, &port, &originator, &originator_port);
        ssh_string_free_char(originator);
        if (!raw) return;
        auto state = std::make_shared<SSHChannel::State>();
        state->raw = raw;
        bool wanted;
        {
            std::lock_guard lock(_mutex);
            wanted = _listening.count(port) > 0;
            if (wanted) _accepted[port].push_back(state);
        }
        if (!wanted) {
            ssh_channel_free(raw);
            continue;
        }
        watch(*state);
        _channels.push_back(state);
        _forwards_changed.notify_all();
    }
}

bool SSHTransport::service_channel(SSHChannel::State& channel) {
    ssh_channel raw = channel.raw;
    if (!raw) return false;
    const bool open = ssh_channel_is_open(raw);
    const uint32_t window = open && !channel.eof_sent ? ssh_channel_window_size(raw) : 0;

    QByteArray chunk;
    qsizetype room;
    bool local_closed, eof_requested, outbound_empty;
    {
        std::lock_guard lock(channel.mutex);
        if (window > 0 && !channel.outbound.empty()) {
            chunk = channel.outbound.peek(std::min<qsizetype>(window, max_write_chunk));
        }
        room = channel.inbound_limit - channel.inbound.size();
        local_closed = channel.local_closed;
        eof_requested = channel.eof_requested;
        outbound_empty = channel.outbound.empty();
    }

    bool changed = false;
    std::string failure;
    if (!chunk.isEmpty()) {
        const int written = ssh_channel_write(raw, chunk.constData(), static_cast<uint32_t>(chunk.size()));
        if (written > 0) {
            std::lock_guard lock(channel.mutex);
            channel.outbound.consume(written);
            outbound_empty = channel.outbound.empty();
            changed = true;
        }
        // What is left may go out at once: waiting for the next packet from the server (a reply,
        // a window adjustment) would leave the pipe idle for a round trip while the window is open.
        if (written == chunk.size() && !outbound_empty && ssh_channel_window_size(raw) > 0)
            _unsent_with_window = true;
        else if (written < 0 && written != SSH_AGAIN && session_up()) {
            // A write into a dead session fails with the connection, in fail_everything.
            failure = session_error(_session, "SSH channel write failed");
        }
    }
    if (eof_requested && outbound_empty && open && !channel.eof_sent && failure.empty()) {
        if (ssh_channel_send_eof(raw) == SSH_OK) channel.eof_sent = true;
    }

    // Local close: once the queued bytes are out (or can never go out), release it.
    if (local_closed && (outbound_empty || !open || !failure.empty())) {
        free_channel(channel);
        {
            std::lock_guard lock(channel.mutex);
            channel.remote_closed = true;
            channel.remote_eof = true;
            channel.inbound.clear();
        }
        notify(channel);
        return false;
    }

    // libssh reports every channel of a dead session as closed, and the socket can die inside any call
    // that reads it: an end or a close counts as the peer's when its packet arrived (the callbacks saw
    // it), or when the session is still up once the call that saw it has returned. A clean close followed
    // at once by the end of the connection is a clean end; a cut channel is left to fail_everything,
    // which gives it the connection's error.
    const auto closed_by_peer = [&] { return channel.peer_closed || (ssh_channel_is_closed(raw) && session_up()); };

    // Grown as reads ask for more, never filled: a zeroed buffer of the whole room would keep
    // two megabytes resident for every connection, though most of them only ever see a prompt.
    static thread_local ReadBuffer buffer;
    bool end = false;
    const bool read_now = channel.unread && room > 0 && failure.empty();
    if (read_now) channel.unread = false;
    while (read_now && room > 0 && failure.empty()) {
        // Asking for all the room there is lets libssh open the window that far. Left to itself
        // it tops the window up to a fixed 1.28 MB only, which caps a download at that much per
        // round trip; the room still bounds what the server may send ahead of our reader. Each
        // opening costs a packet, so it waits until an eighth of the room has been read since the last.
        const bool open_window = channel.read_since_window_opened >= room / 8;
        const auto wanted = static_cast<size_t>(open_window ? room : std::min<qsizetype>(room, small_read));
        buffer.reserve(wanted);
        const int n = open_window ? ssh_channel_read_timeout(raw, buffer.data(), static_cast<uint32_t>(wanted), 0, 0)
                                  : ssh_channel_read_nonblocking(raw, buffer.data(), static_cast<uint32_t>(wanted), 0);
        if (n > 0) {
            if (open_window) channel.read_since_window_opened = 0;
            channel.read_since_window_opened += n;
            std::lock_guard lock(channel.mutex);
            channel.inbound.append(buffer.data(), n);
            room -= n;
            changed = true;
            continue;
        }
        if (n == SSH_EOF || ((n == 0 || n == SSH_AGAIN) && ssh_channel_is_eof(raw))) {
            end = channel.peer_eof || session_up();
        } else if (n == SSH_ERROR) {
            if (closed_by_peer()) {
                end = true;
            } else if (session_up()) {
                failure = session_error(_session, "SSH channel read failed");
            }
        }
        break;
    }
    // Bytes may still wait behind a full buffer.
    if (read_now && room <= 0) channel.unread = true;
    // Standard error is not shown by any user of a channel; drained so its bytes do not
    // hold the shared window shut.
    if (channel.unread_stderr && failure.empty()) {
        channel.unread_stderr = false;
        static thread_local char drain[65536];
        while (ssh_channel_read_nonblocking(raw, drain, sizeof drain, 1) > 0) {
        }
    }
    const bool throttled = room <= 0;
    channel.reading_paused = throttled;
    if (!throttled && !end && failure.empty() && ssh_channel_is_closed(raw) && ssh_channel_poll(raw, 0) <= 0 &&
        (channel.peer_closed || session_up())) {
        end = true;
    }
    const bool closed = closed_by_peer();

    {
        std::lock_guard lock(channel.mutex);
        channel.throttled = throttled;
        if (end && !channel.remote_eof) {
            channel.remote_eof = true;
            changed = true;
        }
        if (closed && !channel.remote_closed) {
            channel.remote_closed = true;
            changed = true;
        }
        if (!failure.empty() && channel.failure.empty()) {
            channel.failure = failure;
            changed = true;
        }
    }
    if (changed) notify(channel);
    if (!failure.empty()) {
        free_channel(channel);
        return false;
    }
    return true;
}

void SSHTransport::watch(SSHChannel::State& channel) {
    channel.callbacks = {};
    ssh_callbacks_init(&channel.callbacks);
    channel.callbacks.userdata = &channel;
    channel.callbacks.channel_data_function = on_channel_data;
    channel.callbacks.channel_eof_function = on_channel_eof;
    channel.callbacks.channel_close_function = on_channel_close;
    channel.end_arrived = &_end_arrived;
    channel.watched = ssh_set_channel_callbacks(channel.raw, &channel.callbacks) == SSH_OK;
    // Whatever arrived before the callbacks were in place.
    channel.unread = true;
    channel.unread_stderr = true;
}

void SSHTransport::free_channel(SSHChannel::State& channel) {
    if (!channel.raw) return;
    // libssh may keep a freed channel until the server confirms the close: it must not
    // call back into a state that is gone by then.
    if (channel.watched) ssh_remove_channel_callbacks(channel.raw, &channel.callbacks);
    channel.watched = false;
    ssh_channel_free(channel.raw);
    channel.raw = nullptr;
}

bool SSHTransport::has_unread_channel() const {
    return std::any_of(_channels.begin(), _channels.end(), [](const auto& channel) {
        return channel->raw && ((channel->unread && !channel->reading_paused) || channel->unread_stderr);
    });
}

void SSHTransport::fail_everything(const std::string& why, bool lost) {
    // The channels first: whoever notices the end through is_active() finds them failed already.
    for (auto& channel : _channels) {
        {
            std::lock_guard lock(channel->mutex);
            // A channel the peer had not closed yet was cut, even one whose inbound stream had ended:
            // its readers and writers get the connection's error, not a clean end of stream.
            if (lost && channel->failure.empty() && !channel->remote_closed) channel->failure = why;
            channel->remote_eof = true;
            channel->remote_closed = true;
        }
        notify(*channel);
    }
    std::vector<Operation> operations;
    {
        std::lock_guard lock(_mutex);
        _failure = why;
        // Under the lock, so no request is queued after the ones taken here.
        _active.store(false);
        operations = std::move(_incoming);
        _incoming.clear();
        for (auto& [port, queue] : _accepted) {
            for (auto& state : queue) {
                std::lock_guard channel_lock(state->mutex);
                state->local_closed = true;
            }
        }
    }
    for (Operation& operation : _operations) operation.abort(why);
    for (Operation& operation : operations) operation.abort(why);
    _operations.clear();
    _forwards_changed.notify_all();
}

}  // namespace marivelt
