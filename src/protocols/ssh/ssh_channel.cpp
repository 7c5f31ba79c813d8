/*
 * Carries bytes and requests between callers and the transport's I/O thread. Readers take from
 * `inbound` and writers append to `outbound`, both in the shared State, while requests travel as
 * closures that hold the State and so outlive this handle if they must. Methods change the State
 * under its mutex, release it, and only then wake the transport. News comes back through
 * `changed`, which waiting readers and writers sleep on. A read that finds `throttled` set clears
 * it and wakes the I/O thread, which had stopped reading this channel for lack of room.
 */
#include "protocols/ssh/ssh_channel.h"

#include "protocols/ssh/ssh_transport.h"
#include "utils/errors.h"

#include <algorithm>
#include <cstring>

namespace marivelt {

namespace {
// A writer waits while more than this is queued and unsent.
constexpr qsizetype write_high_water = 512 * 1024;
}  // namespace

SSHChannel::SSHChannel(std::shared_ptr<State> state, std::shared_ptr<SSHTransport> transport)
    : _state(std::move(state)), _transport(std::move(transport)) {}

SSHChannel::~SSHChannel() {
    // The callback goes first, so none runs into an owner that is being destroyed. close() then
    // only marks the State; the I/O thread sends what is queued and frees the libssh channel
    // later.
    set_activity_callback({});
    close();
}

// Runs `attempt` on the I/O thread and waits for its result. While it returns SSH_AGAIN it is
// called again on later passes, so it must bear repeating. The State as key keeps one channel's
// requests in order. Calling this on the I/O thread would make that thread wait for itself.
void SSHChannel::request(std::function<int(ssh_channel)> attempt, const std::string& what) {
    std::shared_ptr<State> state = _state;
    _transport->perform(
        state.get(),
        [state, attempt = std::move(attempt)](ssh_session) {
            // The I/O thread clears `raw` when it frees the channel, which can happen while a
            // request is still queued.
            if (!state->raw) return SSH_ERROR;
            return attempt(state->raw);
        },
        what);
}

void SSHChannel::request_pty(const QString& term_type, int cols, int rows) {
    // Captured by value: the closure may run several times, and even after the caller gave up
    // waiting.
    const std::string term = term_type.toStdString();
    request([term, cols, rows](ssh_channel raw) { return ssh_channel_request_pty_size(raw, term.c_str(), cols, rows); },
            "The server refused a pseudo-terminal");
}

void SSHChannel::request_x11() {
    // The zero allows more than one X11 connection; the null protocol and cookie leave both to
    // libssh, which generates a cookie.
    request([](ssh_channel raw) { return ssh_channel_request_x11(raw, 0, nullptr, nullptr, 0); },
            "X11 forwarding request rejected by server");
}

void SSHChannel::request_shell() {
    request([](ssh_channel raw) { return ssh_channel_request_shell(raw); }, "The server refused a shell");
}

void SSHChannel::request_exec(const QString& command) {
    const std::string text = command.toStdString();
    request([text](ssh_channel raw) { return ssh_channel_request_exec(raw, text.c_str()); },
            "The server refused to run a command");
}

void SSHChannel::request_subsystem(const QString& name) {
    const std::string text = name.toStdString();
    request([text](ssh_channel raw) { return ssh_channel_request_subsystem(raw, text.c_str()); },
            "The server refused the " + text + " subsystem");
}

void SSHChannel::change_pty_size(int cols, int rows) {
    std::shared_ptr<State> state = _state;
    // Submitted rather than performed, so nobody waits and an abort has nobody to tell. It shares
    // the key of the requests, so a resize stays behind a terminal request that is still
    // unanswered. Returning true ends it after one run, whatever libssh said.
    _transport->submit(SSHTransport::Operation{state.get(),
                                               [state, cols, rows](ssh_session) {
                                                   if (state->raw && ssh_channel_is_open(state->raw)) {
                                                       ssh_channel_change_pty_size(state->raw, cols, rows);
                                                   }
                                                   return true;
                                               },
                                               [](const std::string&) {}});
}

QByteArray SSHChannel::read(qsizetype max_bytes, std::chrono::milliseconds timeout) {
    State& state = *_state;
    QByteArray data;
    bool resume_reading = false;
    {
        std::unique_lock lock(state.mutex);
        state.changed.wait_for(lock, timeout, [&] {
            return !state.inbound.empty() || state.remote_eof || state.local_closed || !state.failure.empty();
        });
        // A local close wins even over bytes that are still unread.
        if (state.local_closed) throw IoError("SSH channel is closed");
        if (state.inbound.empty()) {
            // Received bytes are handed out before any end is reported. The failure is checked
            // before the end of stream because a lost connection sets both, and a cut stream must
            // not look like a complete one.
            if (!state.failure.empty()) throw IoError(state.failure);
            if (state.remote_eof) return {};
            throw IoError("Timed out waiting for data on the SSH channel");
        }
        data = state.inbound.take(max_bytes);
        // At the default limit of 2 MiB, a full queue leaves no room and reading stops; taking 64
        // KiB makes that much room again. The wake-up below spares the wait for the I/O thread's
        // next poll.
        resume_reading = std::exchange(state.throttled, false);
    }
    if (resume_reading) _transport->wake();
    return data;
}

qsizetype SSHChannel::read_into(char* buffer, qsizetype max_bytes, std::chrono::milliseconds timeout) {
    State& state = *_state;
    qsizetype count = 0;
    bool resume_reading = false;
    {
        std::unique_lock lock(state.mutex);
        state.changed.wait_for(lock, timeout, [&] {
            return !state.inbound.empty() || state.remote_eof || state.local_closed || !state.failure.empty();
        });
        if (state.local_closed) throw IoError("SSH channel is closed");
        if (state.inbound.empty()) {
            if (!state.failure.empty()) throw IoError(state.failure);
            if (state.remote_eof) return 0;
            throw IoError("Timed out waiting for data on the SSH channel");
        }
        count = std::min(max_bytes, state.inbound.size());
        // Copied before consume() and under the lock, since the I/O thread appends to the same
        // queue.
        std::memcpy(buffer, state.inbound.data(), static_cast<size_t>(count));
        state.inbound.consume(count);
        resume_reading = std::exchange(state.throttled, false);
    }
    if (resume_reading) _transport->wake();
    return count;
}

// An empty result does not tell "nothing yet" from "ended"; at_end() does.
QByteArray SSHChannel::read_available(qsizetype max_bytes) {
    State& state = *_state;
    QByteArray data;
    bool resume_reading = false;
    {
        std::lock_guard lock(state.mutex);
        data = state.inbound.size() <= max_bytes ? state.inbound.take_all() : state.inbound.take(max_bytes);
        resume_reading = std::exchange(state.throttled, false);
    }
    if (resume_reading) _transport->wake();
    return data;
}

qsizetype SSHChannel::read_available_into(QByteArray& buffer, qsizetype max_bytes) {
    State& state = *_state;
    // A buffer a receiver still holds stays with it: a fresh one costs less than copying that one.
    if (!buffer.isDetached()) buffer = QByteArray();
    qsizetype count = 0;
    bool resume_reading = false;
    {
        std::lock_guard lock(state.mutex);
        count = std::min(max_bytes, state.inbound.size());
        // Also done for a count of 0, so bytes of an earlier read never remain in the buffer.
        buffer.resize(count);
        if (count > 0) std::memcpy(buffer.data(), state.inbound.data(), static_cast<size_t>(count));
        state.inbound.consume(count);
        resume_reading = std::exchange(state.throttled, false);
    }
    if (resume_reading) _transport->wake();
    return count;
}

bool SSHChannel::has_available() const {
    std::lock_guard lock(_state->mutex);
    return !_state->inbound.empty();
}

// The state as of the I/O thread's last pass; a read clears it at once, before more has arrived.
bool SSHChannel::is_full() const {
    std::lock_guard lock(_state->mutex);
    return _state->throttled;
}

// Takes effect at the I/O thread's next pass. A limit below what is already queued drops nothing:
// reading pauses until readers have made room.
void SSHChannel::set_inbound_limit(qsizetype bytes) {
    std::lock_guard lock(_state->mutex);
    _state->inbound_limit = bytes;
}

void SSHChannel::queue(const QByteArray& data, bool wait_for_room) {
    State& state = *_state;
    std::unique_lock lock(state.mutex);
    auto ended = [&] { return state.local_closed || state.remote_closed || !state.failure.empty(); };
    if (ended()) throw IoError(state.failure.empty() ? std::string("SSH channel is closed") : state.failure);
    // The bytes are taken whole, whatever their size; the mark only decides how long the caller
    // stays. 600 KiB written to an empty queue are all queued, and write_all then returns once 88
    // KiB have gone out.
    state.outbound.append(data);
    lock.unlock();
    _transport->wake();
    if (!wait_for_room) return;
    lock.lock();
    // The end of the channel also ends the wait, since the queue may then never shrink.
    state.changed.wait(lock, [&] { return state.outbound.size() <= write_high_water || ended(); });
    if (!state.failure.empty()) throw IoError(state.failure);
}

void SSHChannel::write_all(const QByteArray& data) {
    queue(data, true);
}

void SSHChannel::write(const QByteArray& data) {
    queue(data, false);
}

void SSHChannel::send_eof() {
    {
        std::lock_guard lock(_state->mutex);
        // Only a mark: the I/O thread sends the end of stream once `outbound` is empty, so bytes
        // queued earlier still go first.
        _state->eof_requested = true;
    }
    _transport->wake();
}

void SSHChannel::close() {
    {
        std::lock_guard lock(_state->mutex);
        // A repeated call, such as the destructor's after an explicit close, does nothing.
        if (_state->local_closed) return;
        _state->local_closed = true;
    }
    // Releases readers and writers blocked in a wait; a reader then throws.
    _state->changed.notify_all();
    _transport->wake();
}

bool SSHChannel::at_end() const {
    std::lock_guard lock(_state->mutex);
    return _state->inbound.empty() && (_state->remote_eof || !_state->failure.empty());
}

// Can be true while received bytes are still unread after the peer's close, so a reader that wants
// them all goes by at_end().
bool SSHChannel::is_closed() const {
    std::lock_guard lock(_state->mutex);
    return _state->local_closed || _state->remote_closed || !_state->failure.empty();
}

std::string SSHChannel::failure() const {
    std::lock_guard lock(_state->mutex);
    return _state->failure;
}

void SSHChannel::set_activity_callback(std::function<void()> callback) {
    // The transport holds this mutex while the callback runs, so this call waits for a running one
    // to return, and calling it from inside the callback would deadlock. It is separate from
    // `mutex`, which leaves the callback free to call has_available() and the like.
    std::lock_guard lock(_state->callback_mutex);
    _state->callback = std::move(callback);
}

}  // namespace marivelt
