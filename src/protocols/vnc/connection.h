#pragma once

#include "protocols/base.h"

#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace marivelt {

class WorkerPool;
class RfbSocket;

// Our RFB 3.8 client (RFC 6143): no authentication or VNC Authentication, 32-bit
// true-colour pixels in Raw and CopyRect, keyboard, pointer and clipboard messages.
//
// The handshake runs on the worker pool; afterwards the "vnc-reader" thread owns the
// framebuffer and emits clipboard_text_received and disconnected (queued to GUI
// receivers). frame_updated comes on the GUI thread: after an update the reader queues
// one delivery unless one is queued already, and the delivery copies the framebuffer
// as it is then, so a flood of updates yields at most one frame per turn of the event
// loop. The copy goes into the session's one frame, reused while no receiver keeps it
// (the display widget does not), so the session holds the framebuffer and one frame.
// The reader and the GUI thread both write, each message whole under the send lock.
class VNCConnection : public AbstractConnection {
    Q_OBJECT
public:
    // (characters sent so far, characters of the text)
    using ProgressCallback = std::function<void(int, int)>;

    // A trailing ":" and digits on hostname give the port.
    VNCConnection(WorkerPool& workers, const QString& hostname, int port = 5900,
                  const std::optional<QString>& password = std::nullopt, bool view_only = false, bool clipboard = true,
                  QObject* parent = nullptr);
    ~VNCConnection() override;

    QCoro::Task<> connect() override;
    void send(const QByteArray&) override {}
    void resize(int, int) override {}
    void close() override;
    bool is_connected() const override { return _connected.load(); }
    QString protocol() const override { return QStringLiteral("vnc"); }

    // Why the last connect failed over the password, set before `error` is emitted.
    enum class PasswordProblem { none, missing, refused };
    PasswordProblem password_problem() const { return _password_problem; }

    QString hostname() const { return _hostname; }
    int port() const { return _port; }
    bool view_only() const { return _view_only; }
    bool clipboard_enabled() const { return _clipboard; }
    int framebuffer_width() const { return _width; }
    int framebuffer_height() const { return _height; }
    QString desktop_name() const { return _desktop_name; }

    virtual void send_key_event(bool down, std::uint32_t keysym);
    virtual void send_pointer_event(int x, int y, int button_mask);
    // True only when the text was written to the server; skips are logged.
    virtual bool send_client_cut_text(const QString& text);

    // Types text key by key. Stops at the next pause once stop is requested; every press
    // is released before any pause, so no key stays down.
    QCoro::Task<> send_typed_text(QString text, int delay_ms = 5, ProgressCallback progress = {},
                                  std::stop_token stop = {});

    // Largest server clipboard text taken, in bytes; longer ones are read past and dropped.
    void set_cut_text_limit(std::uint32_t bytes) { _cut_text_limit.store(bytes); }
    std::uint32_t cut_text_limit() const { return _cut_text_limit.load(); }

    static constexpr std::uint32_t kDefaultCutTextLimit = 500 * 1024;

    // Asks for the picture again, as it is now, even when it has not changed: for a view that
    // needs it anew (resized). GUI thread; nothing without a running session.
    void request_frame();

Q_SIGNALS:
    void frame_updated(const QImage& image);
    void clipboard_text_received(const QString& text);

public:
    struct Session;

private:
    void reader_loop(std::shared_ptr<Session> session);
    void read_framebuffer_update(Session& session);
    void end_update(Session& session, bool whole);  // reader
    void deliver_frame(Session& session);           // GUI thread
    void read_server_cut_text(Session& session);
    // False when there is no socket; throws IoError when the write fails.
    bool write_message(const QByteArray& message);
    bool has_socket();
    void wait_for_reader(int timeout_ms);

    WorkerPool& _workers;
    QString _hostname;
    int _port;
    std::optional<QString> _password;
    const bool _view_only;
    const bool _clipboard;
    std::atomic<std::uint32_t> _cut_text_limit{kDefaultCutTextLimit};

    PasswordProblem _password_problem = PasswordProblem::none;
    std::atomic<bool> _connected{false};
    int _width = 0;
    int _height = 0;
    QString _desktop_name;

    std::shared_ptr<Session> _session;  // GUI thread only
    std::mutex _send_mutex;
    std::shared_ptr<RfbSocket> _socket;  // under _send_mutex: the socket writers may use

    std::thread _reader;
    std::mutex _reader_mutex;
    std::condition_variable _reader_ended;
    std::atomic<bool> _reader_running{false};
};

}  // namespace marivelt
