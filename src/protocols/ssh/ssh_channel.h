#pragma once

#include "protocols/ssh/byte_queue.h"

#include <QByteArray>
#include <QString>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace marivelt {

class SSHTransport;

// One channel of an SSH connection (a shell, an exec, the SFTP subsystem, a forwarded
// TCP stream), usable from any thread. It never calls libssh itself: bytes and requests
// are queued for the transport's I/O thread, which owns the session, and results come
// back through the shared state below. Calls that wait say so; they are meant for
// worker threads. `write`, `read_available`, `change_pty_size` and `close` never wait
// and are safe on the GUI thread.
class SSHChannel {
public:
    // Shared between this handle and the I/O thread. Everything but the fields marked
    // "I/O thread" is guarded by `mutex`.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        ByteQueue inbound;   // received, not yet read
        ByteQueue outbound;  // queued, not yet accepted by the remote window
        qsizetype inbound_limit = 1 << 21;
        bool remote_eof = false;     // the peer sent end-of-stream, or closed the channel
        bool remote_closed = false;  // the peer closed the channel: nothing more can be written
        bool local_closed = false;   // close() was called: flush what is queued, then end
        bool eof_requested = false;
        bool throttled = false;  // the I/O thread stopped reading because `inbound` is full
        std::string failure;     // why the channel ended, when it ended by an error

        std::mutex callback_mutex;
        std::function<void()> callback;

        ssh_channel raw = nullptr;  // I/O thread
        bool eof_sent = false;      // I/O thread
        // I/O thread: libssh reports arrivals through these, so only channels that may
        // hold unread bytes, an end or a close are read, and none is left waiting.
        ssh_channel_callbacks_struct callbacks{};
        bool watched = false;
        bool unread = true;
        bool unread_stderr = true;
        bool reading_paused = false;  // `inbound` was full at the last look
        // I/O thread: the peer's end and close, noted as their packets arrived, while the session still
        // carried them; and where the transport wants to hear of them.
        bool peer_eof = false;
        bool peer_closed = false;
        bool* end_arrived = nullptr;
        // I/O thread: bytes read since the receive window was last opened to the whole free room.
        qsizetype read_since_window_opened = std::numeric_limits<qsizetype>::max();
    };

    SSHChannel(std::shared_ptr<State> state, std::shared_ptr<SSHTransport> transport);
    ~SSHChannel();

    SSHChannel(const SSHChannel&) = delete;
    SSHChannel& operator=(const SSHChannel&) = delete;

    // Session-channel requests. Each waits for the server's answer and throws IoError
    // when it refuses.
    void request_pty(const QString& term_type, int cols, int rows);
    void request_x11();
    void request_shell();
    void request_exec(const QString& command);
    void request_subsystem(const QString& name);
    // Does not wait; the server sends no answer to it.
    void change_pty_size(int cols, int rows);

    // Waits until bytes are there (at most `max_bytes` are returned), the stream has
    // ended (an empty result) or the time-out passes (IoError). Fails with IoError once
    // the channel was closed here or the connection failed.
    QByteArray read(qsizetype max_bytes,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(std::chrono::hours(24 * 365)));
    // Whatever has arrived (at most `max_bytes`), without waiting.
    QByteArray read_available(qsizetype max_bytes = std::numeric_limits<qsizetype>::max());
    // As read_available, into `buffer`, whose memory serves again while nothing else shares it; returns the count.
    qsizetype read_available_into(QByteArray& buffer, qsizetype max_bytes);
    bool has_available() const;
    // What has arrived fills the room for it: the I/O thread reads no more, and the peer's window closes.
    bool is_full() const;
    // The room for what has arrived and is not yet read, which is also the most the peer's window opens to.
    void set_inbound_limit(qsizetype bytes);
    // As read, into the caller's buffer (no allocation); returns the count, 0 at the end.
    qsizetype read_into(char* buffer, qsizetype max_bytes,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(std::chrono::hours(24 * 365)));
    // Queues the bytes; waits only while more than a few hundred KiB are still unsent
    // (so a producer cannot outrun the network). Throws IoError once the channel ended.
    void write_all(const QByteArray& data);
    // Queues the bytes without ever waiting: they go out in order as the remote window
    // opens. Throws IoError once the channel ended.
    void write(const QByteArray& data);
    void send_eof();
    // Sends what is queued, then closes the channel. Never fails; later reads and
    // writes fail.
    void close();

    // The peer ended the stream and everything received has been read.
    bool at_end() const;
    bool is_closed() const;
    std::string failure() const;

    // Called on the I/O thread whenever bytes arrive or the stream ends; it must return
    // at once (post, do not process). An empty function clears it; once that call has
    // returned no earlier callback is running or will run.
    void set_activity_callback(std::function<void()> callback);

private:
    void queue(const QByteArray& data, bool wait_for_room);
    void request(std::function<int(ssh_channel)> attempt, const std::string& what);

    std::shared_ptr<State> _state;
    std::shared_ptr<SSHTransport> _transport;
};

}  // namespace marivelt
