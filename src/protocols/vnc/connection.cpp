/*
 * Runs a VNC client session from the TCP connection to its shutdown. connect() hands
 * run_handshake() to a worker, then starts a thread in reader_loop() that turns server messages
 * into framebuffer contents and signals. A connect makes a Session of its own, which the worker,
 * the reader and queued frame deliveries share, so late work touches that session's data and not
 * its successor's. Finished updates pass through end_update() to deliver_frame() on the GUI
 * thread, guarded by the session's frame_mutex. close() raises the stop flag and shuts the socket
 * before it waits for the reader, and that wait has a limit.
 */
#include "protocols/vnc/connection.h"

#include "protocols/vnc/framebuffer.h"
#include "protocols/vnc/rfb_error.h"
#include "protocols/vnc/rfb_messages.h"
#include "protocols/vnc/rfb_socket.h"
#include "protocols/vnc/vnc_auth.h"
#include "utils/errors.h"
#include "utils/host_port.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotimer.h>

#include <fmt/format.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace marivelt {

namespace {

const Logger vnc_connection_log("marivelt.protocols.vnc.connection");

constexpr int kConnectTimeoutMs = 15000;
constexpr int kHandshakeStepMs = 5000;
constexpr int kSessionStepMs = 500;
// The longest close() waits for the reader; the destructor's own join has no limit.
constexpr int kReaderJoinMs = 2000;

// The bytes as printable text, the rest escaped (\n, \x00 ...).
std::string escaped(const QByteArray& bytes) {
    std::string out;
    for (const char raw : bytes) {
        // Where char is signed, byte 0xFF would be -1; as unsigned it reaches the last branch as
        // 255 and comes out as \xff.
        const auto c = static_cast<unsigned char>(raw);
        // Doubled, so that a backslash followed by "n" in the input can be told from an escaped
        // newline.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return out;
}

// Bytes 1, 2 and 18 give "[1, 2, 18]"; no bytes give "[]".
std::string type_list(const QByteArray& types) {
    std::string out = "[";
    for (qsizetype i = 0; i < types.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(static_cast<unsigned char>(types.at(i)));
    }
    return out + "]";
}

// The types as type_list() gives them, each known one followed by its name.
std::string named_type_list(const QByteArray& types) {
    // A number without an entry is shown bare: bytes 2 and 30 give "[2 (VNC Authentication), 30]".
    static const std::pair<unsigned, const char*> names[] = {
        {0, "Invalid"},   {1, "None"},  {2, "VNC Authentication"}, {5, "RA2"}, {6, "RA2ne"}, {18, "TLS"},
        {19, "VeNCrypt"}, {20, "SASL"}, {21, "MD5 hash"},
    };
    std::string out = "[";
    for (qsizetype i = 0; i < types.size(); ++i) {
        if (i > 0) out += ", ";
        const unsigned type = static_cast<unsigned char>(types.at(i));
        out += std::to_string(type);
        for (const auto& [number, name] : names) {
            if (number == type) out += std::string(" (") + name + ")";
        }
    }
    return out + "]";
}

// Latin-1 with every character outside it as "?".
QByteArray latin1_or_question_mark(const QString& text) {
    QByteArray out;
    // Splitting by code point rather than UTF-16 unit turns an emoji, a surrogate pair, into one
    // "?" and not two.
    const QList<uint> code_points = text.toUcs4();
    out.reserve(code_points.size());
    for (const uint code : code_points) out.append(code <= 0xFF ? static_cast<char>(code) : '?');
    return out;
}

}  // namespace

// State of one connect. It can hand out a shared_ptr to itself because end_update() gets a plain
// reference, yet queues a call that must keep the session alive.
struct VNCConnection::Session : std::enable_shared_from_this<VNCConnection::Session> {
    // Also held in the connection's _socket for writers; close() resets that one while the reader
    // may still be using this one.
    std::shared_ptr<RfbSocket> socket = std::make_shared<RfbSocket>();
    // Raised by close(), by a failed connect() and by the reader on input it cannot parse; the
    // socket reads get it by reference.
    std::atomic<bool> stop{false};
    // The reader writes the pixels without holding frame_mutex; in_update is what keeps the GUI
    // thread out meanwhile.
    Framebuffer framebuffer;
    // The GUI copies the framebuffer only between updates, when it is ready for a frame:
    // a server streaming tiny updates then costs one copy per frame shown, not per update.
    std::mutex frame_mutex;
    bool in_update = false;      // the reader is writing the framebuffer
    // request_frame() sets it too, to get a copy without a new update.
    bool frame_changed = false;  // since the GUI's last copy
    bool frame_pending = false;  // a delivery is queued to the GUI thread
    QImage frame;                // GUI thread: the one frame, refilled by each delivery
    // Size and name are set by the handshake before the reader exists, and connect() copies them
    // into the connection.
    int width = 0;
    int height = 0;
    QString name;
};

namespace {

std::uint32_t read_u32(RfbSocket& socket, int step, const std::atomic<bool>& stop) {
    char data[4];
    socket.read_exact(data, 4, step, stop);
    return rfb::u32(data);
}

// A reason or name text of a bounded length, decoded as UTF-8.
QString read_text(RfbSocket& socket, const char* what, int step, const std::atomic<bool>& stop) {
    const std::uint32_t length = read_u32(socket, step, stop);
    // The length comes from the server and can be close to 4 GiB, so it is checked before a buffer
    // of that size is asked for.
    if (length > rfb::kMaxTextLength) {
        throw RfbError(fmt::format("VNC server sent a {} of {} bytes (limit {})", what, length, rfb::kMaxTextLength));
    }
    return QString::fromUtf8(socket.read_exact(length, step, stop));
}

// Runs on a worker and reports failure by throwing. Client and server take turns in a fixed order,
// so each read and write must stay in its place. On return the session has its name, size and
// framebuffer, and the first update has been requested.
void run_handshake(VNCConnection::Session& session, const QString& host, int port,
                   const std::optional<QString>& password) {
    RfbSocket& socket = *session.socket;
    const std::atomic<bool>& stop = session.stop;
    socket.connect_to(host, port, kConnectTimeoutMs, stop);

    const QByteArray version = socket.read_exact(12, kHandshakeStepMs, stop);
    // Just the four-byte prefix is checked; the server's version number is logged but not
    // compared.
    if (!version.startsWith("RFB ")) throw RfbError("Not a VNC server: " + escaped(version));
    vnc_connection_log.info("VNC server: %s", version.trimmed());
    socket.write_all(rfb::client_version());

    char count = 0;
    socket.read_exact(&count, 1, kHandshakeStepMs, stop);
    // A count of zero is a refusal, and a length-prefixed reason follows in place of the type
    // list.
    if (count == 0) {
        const QString reason = read_text(socket, "reason", kHandshakeStepMs, stop);
        throw RfbError("Server refused: " + reason.toStdString());
    }
    // Read as unsigned, since a count above 127 would be negative where char is signed.
    const QByteArray types = socket.read_exact(static_cast<unsigned char>(count), kHandshakeStepMs, stop);
    vnc_connection_log.info("Security types offered: %s", type_list(types));

    // No authentication wins over a password: if the server offers 1 and 2, type 1 is chosen and a
    // stored password is not sent.
    if (types.contains('\x01')) {
        socket.write_all(QByteArray(1, '\x01'));
    } else if (types.contains('\x02')) {
        // An empty password counts as missing. connect() turns the error's kind into
        // password_problem(), so a caller can tell this from a refused password.
        if (!password || password->isEmpty()) {
            throw RfbPasswordError(RfbPasswordError::Kind::missing, "VNC server requires a password");
        }
        // Encode first: a password the server can never accept ends the connect here.
        const QByteArray challenge_probe(16, '\0');
        // The result is dropped; what matters is whether the call throws before type 2 is
        // announced to the server.
        vnc_auth_response(challenge_probe, *password);
        socket.write_all(QByteArray(1, '\x02'));
        const QByteArray challenge = socket.read_exact(16, kHandshakeStepMs, stop);
        socket.write_all(vnc_auth_response(challenge, *password));
    } else {
        throw RfbError("No supported security type: the server offers " + named_type_list(types) +
                       "; this client supports [1 (None), 2 (VNC Authentication)]");
    }

    // The result word follows for type 1 as well as type 2, and zero means accepted.
    if (read_u32(socket, kHandshakeStepMs, stop) != 0) {
        // Only a password can have been refused here: no other type reaches a result.
        const bool sent_password = !types.contains('\x01');
        // Throws on both paths, so the call after the try block runs only with a reason that was
        // actually read.
        auto refuse = [sent_password](const std::string& text) {
            if (sent_password) throw RfbPasswordError(RfbPasswordError::Kind::refused, text);
            throw RfbError(text);
        };
        QString reason;
        // If the reason cannot be read, for instance because the server hung up, the refusal is
        // still reported, with a fixed text.
        try {
            reason = read_text(socket, "reason", kHandshakeStepMs, stop);
        } catch (const std::exception&) {
            refuse("Authentication failed");
        }
        refuse(reason.toStdString());
    }

    socket.write_all(QByteArray(1, '\x01'));  // ClientInit: share the desktop
    // Width is at offset 0, height at 2, the server's pixel format at 4 to 19 and the name length
    // at 20. The pixel format is skipped because the client sets its own below.
    char init[24];
    socket.read_exact(init, sizeof(init), kHandshakeStepMs, stop);
    const int width = rfb::u16(init);
    const int height = rfb::u16(init + 2);
    if (width > rfb::kMaxFramebufferSide || height > rfb::kMaxFramebufferSide) {
        throw RfbError(fmt::format("VNC server announced a {}x{} framebuffer (limit {} pixels per side)", width, height,
                                   rfb::kMaxFramebufferSide));
    }
    // Two 16-bit sides can multiply to 4294836225, more than a 32-bit int holds, so the product is
    // taken in 64 bits.
    if (std::int64_t(width) * height > rfb::kMaxFramebufferPixels) {
        throw RfbError(fmt::format("VNC server announced a {}x{} desktop of {} pixels (limit {} pixels)", width, height,
                                   std::int64_t(width) * height, rfb::kMaxFramebufferPixels));
    }
    const std::uint32_t name_length = rfb::u32(init + 20);
    if (name_length > rfb::kMaxTextLength) {
        throw RfbError(
            fmt::format("VNC server sent a desktop name of {} bytes (limit {})", name_length, rfb::kMaxTextLength));
    }
    session.name = QString::fromUtf8(socket.read_exact(name_length, kHandshakeStepMs, stop));
    session.width = width;
    session.height = height;
    vnc_connection_log.info("Desktop: %s (%dx%d)", session.name, width, height);

    // Allocated after both size checks, so an announced size beyond the limits costs no memory.
    session.framebuffer = Framebuffer(width, height);

    // The pixel format must go out before the first request, or the server would answer in its
    // own. The false asks for the whole desktop; later requests ask for changes alone.
    socket.write_all(rfb::set_pixel_format());
    socket.write_all(rfb::set_encodings());
    socket.write_all(rfb::framebuffer_update_request(false, width, height));
}

}  // namespace

VNCConnection::VNCConnection(WorkerPool& workers, const QString& hostname, int port,
                             const std::optional<QString>& password, bool view_only, bool clipboard, QObject* parent)
    : AbstractConnection(parent), _workers(workers), _password(password), _view_only(view_only), _clipboard(clipboard) {
    const HostPort split = split_host_port(hostname);
    _hostname = split.host;
    // A port within hostname wins: "host:5901" with port 5900 connects to 5901.
    _port = split.port.value_or(port);
}

VNCConnection::~VNCConnection() {
    close();
    // The reader may still be delivering its last signals; it uses this object, so it
    // must end before the object does. The socket is shut down, so this is quick.
    if (_reader.joinable()) {
        // The last reference to the object can go in a slot running on the reader thread itself,
        // and a thread cannot join itself.
        if (_reader.get_id() == std::this_thread::get_id()) {
            _reader.detach();
        } else {
            _reader.join();
        }
    }
}

// A failure is both emitted as error and rethrown to the awaiting caller. The object may be
// deleted while the handshake runs, so members are off limits after the co_await until self has
// been checked.
QCoro::Task<> VNCConnection::connect() {
    QPointer<VNCConnection> self(this);
    const QString host = _hostname;
    const int port = _port;
    // Stops the earlier session, including one whose handshake is still running.
    if (_session) close();
    _password_problem = PasswordProblem::none;
    auto session = std::make_shared<Session>();
    _session = session;
    {
        std::lock_guard lock(_send_mutex);
        _socket = session->socket;
    }
    vnc_connection_log.info("VNC connecting to %s:%d", host, port);

    // Keeps the outcome until after the try, so that the check of self comes first for success and
    // failure alike.
    std::exception_ptr failure;
    // Named, not temporaries of the co_await expression: GCC 12 may destroy those twice.
    auto handshake = [session, host, port, password = _password] { run_handshake(*session, host, port, password); };
    QCoro::Task<> pending = _workers.run(std::move(handshake));
    try {
        co_await std::move(pending);
        // close() may come just as the handshake finishes; without this check a closed session
        // would be marked connected.
        if (session->stop.load()) throw IoError("Connection closing");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure) std::rethrow_exception(failure);
        throw IoError("Connection closing");
    }
    if (failure) {
        std::string text = "Unknown error";
        // Rethrown to sort it by type. The first matching handler wins, so the password case has
        // to stand before the general one.
        try {
            std::rethrow_exception(failure);
        } catch (const RfbPasswordError& error) {
            text = error.what();
            _password_problem =
                error.kind() == RfbPasswordError::Kind::missing ? PasswordProblem::missing : PasswordProblem::refused;
            vnc_connection_log.warning("VNC connection to %s:%d failed: %s", host, port, text);
        } catch (const std::exception& error) {
            text = error.what();
            vnc_connection_log.exception(error, "VNC connection to %s:%d failed: %s", host, port, text);
        } catch (...) {
        }
        // After a close() or a newer connect(), _socket is no longer this session's and must be
        // left alone. On a plain failure _session stays set until the next close() or connect().
        if (_session == session) {
            session->stop.store(true);
            session->socket->shutdown();
            std::lock_guard lock(_send_mutex);
            _socket.reset();
        }
        Q_EMIT error(
            QStringLiteral("Connection to %1:%2 failed: %3").arg(host).arg(port).arg(QString::fromStdString(text)));
        std::rethrow_exception(failure);
    }

    _width = session->width;
    _height = session->height;
    _desktop_name = session->name;
    // Set before the reader starts, because read_framebuffer_update() asks for the next update
    // only while this is true; otherwise a fast first update could be the last.
    _connected.store(true);
    vnc_connection_log.info("VNC connected: desktop='%s' size=%dx%d clipboard=%s view_only=%s", _desktop_name, _width,
                            _height, _clipboard ? "true" : "false", _view_only ? "true" : "false");
    {
        std::lock_guard lock(_reader_mutex);
        _reader_running = true;
    }
    // wait_for_reader() leaves the old thread joinable when it times out, and assigning over a
    // joinable std::thread terminates the program.
    if (_reader.joinable()) _reader.join();
    // The thread shares ownership of the session but holds this as a plain pointer, hence the join
    // in the destructor.
    _reader = std::thread([this, session] { reader_loop(session); });
    Q_EMIT title_changed(_desktop_name);
    Q_EMIT connected();
}

// Body of the reader thread. One byte gives the message type, and each handler must consume
// exactly the rest of its message, since nothing else marks where the next one begins.
void VNCConnection::reader_loop(std::shared_ptr<Session> session) {
    pthread_setname_np(pthread_self(), "vnc-reader");
    RfbSocket& socket = *session->socket;
    try {
        while (!session->stop.load()) {
            char type = 0;
            socket.read_exact(&type, 1, kSessionStepMs, session->stop);
            switch (static_cast<unsigned char>(type)) {
                case 0:
                    read_framebuffer_update(*session);
                    break;
                case 1: {
                    char header[5];
                    socket.read_exact(header, sizeof(header), kSessionStepMs, session->stop);
                    // The header is one padding byte, the first colour and the entry count at
                    // offset 3. An entry is three 16-bit values, so 256 entries mean 1536 bytes to
                    // skip; true-colour pixels need no colour map.
                    socket.discard(static_cast<std::size_t>(rfb::u16(header + 3)) * 6, kSessionStepMs, session->stop);
                    break;
                }
                case 2:
                    // A bell has no body, so there is nothing to consume.
                    break;
                case 3:
                    read_server_cut_text(*session);
                    break;
                default:
                    vnc_connection_log.warning("Unknown VNC message type: %d", static_cast<unsigned char>(type));
                    // The length of an unknown message is unknown too, so the next message cannot
                    // be found and the session has to end.
                    session->stop.store(true);
                    break;
            }
        }
    } catch (const IoError&) {
        // The connection ended or was closed: nothing to report beyond disconnected.
    } catch (const std::exception& failure) {
        vnc_connection_log.exception(failure, "VNC read loop error");
    }
    // Let the server see the end too; the descriptor stays valid until the last owner lets go.
    session->socket->shutdown();
    // Cleared before the signal, so a receiver that asks is_connected() gets false.
    _connected.store(false);
    Q_EMIT disconnected();
    {
        // Changed under the mutex so that wait_for_reader() cannot miss the notify between testing
        // the flag and going to sleep.
        std::lock_guard lock(_reader_mutex);
        _reader_running = false;
    }
    _reader_ended.notify_all();
}

void VNCConnection::read_framebuffer_update(Session& session) {
    RfbSocket& socket = *session.socket;
    const std::atomic<bool>& stop = session.stop;
    char header[3];
    socket.read_exact(header, sizeof(header), kSessionStepMs, stop);
    // Offset 0 is padding; the rectangle count follows it.
    const int rectangles = rfb::u16(header + 1);
    {
        // The lock covers the flag alone. Holding it through the network reads below would block
        // the GUI thread for as long as the server takes.
        std::lock_guard lock(session.frame_mutex);
        session.in_update = true;
    }
    // However the update ends, the GUI may copy again; a frame is offered only for a whole update.
    struct UpdateEnd {
        VNCConnection& connection;
        Session& session;
        // Stays false on the early return and when a read throws, so a half-written picture is not
        // announced.
        bool whole = false;
        ~UpdateEnd() { connection.end_update(session, whole); }
    } update_end{*this, session};
    std::vector<char> row;
    for (int index = 0; index < rectangles; ++index) {
        char rect[12];
        socket.read_exact(rect, sizeof(rect), kSessionStepMs, stop);
        const int x = rfb::u16(rect);
        const int y = rfb::u16(rect + 2);
        const int width = rfb::u16(rect + 4);
        const int height = rfb::u16(rect + 6);
        // Signed, because RFB also has negative encoding numbers.
        const std::int32_t encoding = rfb::s32(rect + 8);
        if (encoding == rfb::kEncodingRaw) {
            // Row by row: memory stays bounded by one row whatever the server announces.
            row.resize(static_cast<std::size_t>(width) * 4);
            for (int line = 0; line < height; ++line) {
                socket.read_exact(row.data(), row.size(), kSessionStepMs, stop);
                session.framebuffer.write_row(x, y + line, row.data(), width);
            }
        } else if (encoding == rfb::kEncodingCopyRect) {
            // The message carries just the source position; the pixels come from the framebuffer
            // already held here.
            char source[4];
            socket.read_exact(source, sizeof(source), kSessionStepMs, stop);
            session.framebuffer.copy_rect(rfb::u16(source), rfb::u16(source + 2), x, y, width, height);
        } else {
            vnc_connection_log.warning("Unsupported VNC encoding: %d", encoding);
            // The size of the rectangle's data depends on its encoding, so the stream cannot be
            // followed past an unknown one.
            session.stop.store(true);
            return;
        }
    }
    update_end.whole = true;
    // The server sends updates in answer to requests, so this one keeps the picture moving. It
    // goes out before update_end offers the frame, and a failed write does not stop that frame
    // from being shown.
    if (_connected.load()) {
        try {
            write_message(rfb::framebuffer_update_request(true, session.width, session.height));
        } catch (const IoError&) {
        }
    }
}

// Called from a destructor, also while an exception unwinds. Ten updates that finish before the
// GUI thread gets its turn queue one delivery: the first sets frame_pending and the other nine
// return on it.
void VNCConnection::end_update(Session& session, bool whole) {
    std::lock_guard lock(session.frame_mutex);
    session.in_update = false;
    if (!whole) return;
    session.frame_changed = true;
    if (session.frame_pending) return;
    session.frame_pending = true;
    // The captured shared_ptr keeps the session alive until the call runs, and with this as
    // context Qt drops the call if the connection is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, shared = session.shared_from_this()] { deliver_frame(*shared); }, Qt::QueuedConnection);
}

void VNCConnection::deliver_frame(Session& session) {
    if (_session.get() != &session) return;  // closed, or replaced by a new connect
    QImage frame;
    {
        std::lock_guard lock(session.frame_mutex);
        // Must be cleared before the return below; otherwise end_update() would believe a delivery
        // was still queued and post no more.
        session.frame_pending = false;
        // Mid-update the reader posts again when the update ends.
        if (session.in_update || !session.frame_changed) return;
        session.frame_changed = false;
        // Copied under the lock: a reader about to start an update waits at setting in_update, so
        // the pixels cannot change during the copy.
        session.framebuffer.copy_into(session.frame);
        // QImage shares its data, so this adds a reference and copies no pixels.
        frame = session.frame;
    }
    if (frame.isNull()) return;
    // Emitted without the lock, so a slow receiver does not hold up the reader, and a slot may
    // call request_frame(), which takes the same mutex.
    Q_EMIT frame_updated(frame);
}

void VNCConnection::request_frame() {
    if (!_session) return;
    Session& session = *_session;
    std::lock_guard lock(session.frame_mutex);
    // Lets deliver_frame() pass its check for changes although no update has come in.
    session.frame_changed = true;
    // Mid-update the reader queues the delivery when the update ends.
    if (session.in_update || session.frame_pending) return;
    session.frame_pending = true;
    QMetaObject::invokeMethod(
        this, [this, shared = session.shared_from_this()] { deliver_frame(*shared); }, Qt::QueuedConnection);
}

void VNCConnection::read_server_cut_text(Session& session) {
    RfbSocket& socket = *session.socket;
    char header[7];
    socket.read_exact(header, sizeof(header), kSessionStepMs, session.stop);
    // Three padding bytes come before the length.
    const std::uint32_t length = rfb::u32(header + 3);
    if (!_clipboard) {
        // Unwanted text still has to be read, or reader_loop() would take its bytes for message
        // types.
        socket.discard(length, kSessionStepMs, session.stop);
        vnc_connection_log.info("VNC ServerCutText ignored (clipboard disabled): %d bytes", length);
        return;
    }
    // Loaded once, so the comparison and the log line use the same value even if the limit is
    // changed meanwhile.
    const std::uint32_t limit = _cut_text_limit.load();
    if (length > limit) {
        // Read past it in bounded chunks; a cut-off copy on the clipboard would be worse than none.
        socket.discard(length, kSessionStepMs, session.stop);
        vnc_connection_log.warning("VNC ServerCutText too large (%u bytes, limit %u), dropped", length, limit);
        return;
    }
    const QByteArray bytes = socket.read_exact(length, kSessionStepMs, session.stop);
    vnc_connection_log.info("VNC ServerCutText received: %d bytes", length);
    Q_EMIT clipboard_text_received(QString::fromLatin1(bytes));
}

bool VNCConnection::write_message(const QByteArray& message) {
    std::lock_guard lock(_send_mutex);
    if (!_socket) return false;
    _socket->write_all(message);
    return true;
}

bool VNCConnection::has_socket() {
    std::lock_guard lock(_send_mutex);
    return _socket != nullptr;
}

void VNCConnection::send_key_event(bool down, std::uint32_t keysym) {
    // In view-only mode input is dropped here, which covers send_typed_text() too.
    if (!_connected.load() || _view_only) return;
    try {
        write_message(rfb::key_event(down, keysym));
    } catch (const IoError&) {
    }
}

void VNCConnection::send_pointer_event(int x, int y, int button_mask) {
    if (!_connected.load() || _view_only) return;
    // With a width of 1920, x = 2000 becomes 1919 and x = -3 becomes 0. A width of 0 is handled
    // apart, since std::clamp needs its upper bound not to be below the lower.
    x = _width > 0 ? std::clamp(x, 0, _width - 1) : 0;
    y = _height > 0 ? std::clamp(y, 0, _height - 1) : 0;
    try {
        write_message(rfb::pointer_event(button_mask, x, y));
    } catch (const IoError&) {
    }
}

bool VNCConnection::send_client_cut_text(const QString& text) {
    if (!_connected.load()) {
        vnc_connection_log.info("VNC ClientCutText skipped: not connected");
        return false;
    }
    if (_view_only) {
        vnc_connection_log.info("VNC ClientCutText skipped: view_only is enabled for this host");
        return false;
    }
    if (!_clipboard) {
        vnc_connection_log.info("VNC ClientCutText skipped: clipboard is disabled for this host");
        return false;
    }
    // "a€" goes out as "a?", since the euro sign lies outside Latin-1.
    const QByteArray bytes = latin1_or_question_mark(text);
    try {
        // close() can take the socket away after the connected check above, so its absence is
        // tested again here.
        if (!write_message(rfb::client_cut_text(bytes))) {
            vnc_connection_log.info("VNC ClientCutText skipped: no socket");
            return false;
        }
    } catch (const IoError& failure) {
        vnc_connection_log.warning("VNC ClientCutText send failed: %s", failure.what());
        return false;
    }
    vnc_connection_log.info("VNC ClientCutText sent: %d bytes", static_cast<int>(bytes.size()));
    return true;
}

// The text and the callback are taken by value so that they live in the coroutine frame;
// references could dangle after the first pause.
QCoro::Task<> VNCConnection::send_typed_text(QString text, int delay_ms, ProgressCallback progress,
                                             std::stop_token stop) {
    if (!_connected.load() || _view_only || !has_socket()) co_return;
    QPointer<VNCConnection> self(this);
    const QList<uint> characters = text.toUcs4();
    const int total = static_cast<int>(characters.size());
    // A negative delay counts as zero, and then the loop runs to its end without giving the event
    // loop a turn.
    const auto pause = std::chrono::milliseconds(std::max(delay_ms, 0));
    int sent = 0;
    for (const uint code : characters) {
        std::uint32_t keysym = 0;
        if (code == '\n' || code == '\r') {
            keysym = 0xFF0D;
        } else if (code == '\t') {
            keysym = 0xFF09;
        } else if (code < 0x20) {
            // Other control characters are not typed. They count in total but not in sent.
            continue;
        } else if (code < 0x100) {
            // In this range the keysym equals the code point: "A" is 0x41 in both.
            keysym = code;
        } else {
            // X11 keysyms for other Unicode characters add this offset: the euro sign, U+20AC,
            // becomes 0x010020AC.
            keysym = 0x01000000u + code;
        }
        send_key_event(true, keysym);
        send_key_event(false, keysym);
        ++sent;
        if (progress) progress(sent, total);
        if (pause.count() > 0) {
            co_await QCoro::sleepFor(pause);
            // The connection may have been deleted during the pause, so self is tested before a
            // member is used again.
            if (!self || stop.stop_requested()) co_return;
        } else if (stop.stop_requested()) {
            co_return;
        }
        if (!self->_connected.load()) co_return;
    }
    vnc_connection_log.info("VNC typed-paste finished: %d chars", total);
}

void VNCConnection::wait_for_reader(int timeout_ms) {
    // A slot on the reader thread may call close(); waiting there would be the thread waiting for
    // its own end.
    if (!_reader.joinable() || _reader.get_id() == std::this_thread::get_id()) return;
    std::unique_lock lock(_reader_mutex);
    const bool ended =
        _reader_ended.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !_reader_running; });
    lock.unlock();
    if (ended) {
        // The reader has little left to do after clearing the flag, so this join is short. On a
        // timeout the thread stays joinable, for the destructor or the next connect() to join.
        _reader.join();
    } else {
        vnc_connection_log.warning("VNC reader did not stop within %d ms", timeout_ms);
    }
}

void VNCConnection::close() {
    // Taken out first: a delivery already queued then finds no matching session and drops its
    // frame, and a second close() has no session to stop.
    const std::shared_ptr<Session> session = std::move(_session);
    _connected.store(false);
    if (session) {
        session->stop.store(true);
        // Shut down before _send_mutex is taken below, because a writer may hold that mutex inside
        // write_all() and would keep close() waiting for as long as its write lasts.
        session->socket->shutdown();
    }
    {
        std::lock_guard lock(_send_mutex);
        _socket.reset();
    }
    wait_for_reader(kReaderJoinMs);
    vnc_connection_log.info("VNC connection closed (%s)", _hostname);
}

}  // namespace marivelt
