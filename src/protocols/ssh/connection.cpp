#include "protocols/ssh/connection.h"

#include "protocols/ssh/cipher_order.h"
#include "protocols/ssh/ssh_authenticator.h"
#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_login_refused.h"
#include "protocols/ssh/ssh_transport.h"
#include "utils/errors.h"
#include "utils/host_port.h"
#include "utils/logger.h"
#include "utils/ssh_log_bridge.h"
#include "utils/worker_pool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryFile>
#include <QtEndian>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace marivelt {

namespace {

const Logger ssh_connection_log("marivelt.protocols.ssh.connection");

constexpr qsizetype kDrainBytes = 256 * 1024;  // shell output handed on per turn of the event loop
constexpr qsizetype kKeptDrainBufferBytes = 16 * 1024;
// The shell's output received and not yet handed on, with what the window lets the server send: some tens of
// milliseconds of a flood on the screen, and far more than a round trip's worth on a fast link. Not less than
// the window libssh opens at a time (1.28 MB): a smaller room keeps shutting the server's window during a
// flood, and on a loaded machine a key's echo then came behind megabytes written after the key, seconds late.
constexpr qsizetype kShellWindowBytes = 2 * 1024 * 1024;

// A port in the host name wins over the port argument; IPv6 literals stay whole.
std::pair<QString, int> split_host_port(const QString& hostname, int port) {
    const HostPort split = marivelt::split_host_port(hostname);
    return {split.host, split.port.value_or(port)};
}

// Frees the session unless it was handed on.
class SessionGuard {
public:
    explicit SessionGuard(ssh_session session) : _session(session) {}
    ~SessionGuard() {
        if (_session) {
            ssh_disconnect(_session);
            ssh_free(_session);
        }
    }
    ssh_session get() const { return _session; }
    ssh_session release() { return std::exchange(_session, nullptr); }

private:
    ssh_session _session;
};

// libssh reads the known-hosts files only to order the host-key algorithms; the decision is ours alone.
// It is given an empty file of this process: /dev/null, not being a regular file, made it warn four times
// on every connect, and its defaults would read the user's own files.
const QByteArray& empty_known_hosts_path() {
    static const QByteArray path = [] {
        static QTemporaryFile file(QDir::temp().filePath(QStringLiteral("marivelt-known-hosts-XXXXXX")));
        if (!file.open()) {
            ssh_connection_log.warning("Cannot create an empty known-hosts file in %s; using /dev/null",
                                       QDir::tempPath());
            return QByteArray("/dev/null");
        }
        return QFile::encodeName(file.fileName());
    }();
    return path;
}

std::string last_error(ssh_session session) {
    const char* text = ssh_get_error(session);
    return text ? std::string(text) : std::string();
}

void set_option(ssh_session session, ssh_options_e option, const void* value, const char* what) {
    if (ssh_options_set(session, option, value) != SSH_OK) {
        throw IoError(std::string("Cannot set the SSH option ") + what + ": " + last_error(session));
    }
}

// ssh_connect blocks for the whole time-out against a server that never answers; polled
// in non-blocking mode it notices a cancel within a poll period.
void connect_session(ssh_session session, const QString& hostname, long timeout_seconds,
                     const std::atomic<bool>& cancelled) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    ssh_set_blocking(session, 0);
    int rc;
    while ((rc = ssh_connect(session)) == SSH_AGAIN) {
        if (cancelled.load()) throw StateError("SSH connection closed while connecting");
        if (Clock::now() >= deadline) throw IoError("Timeout connecting to " + hostname.toStdString());
        const socket_t fd = ssh_get_fd(session);
        if (fd == SSH_INVALID_SOCKET) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Only arrivals wake it early; libssh finishes its writes itself on the next call.
        pollfd poller{fd, POLLIN, 0};
        ::poll(&poller, 1, 100);
    }
    ssh_set_blocking(session, 1);
    if (rc != SSH_OK) throw IoError(last_error(session));
}

void verify_host_key(ssh_session session, const std::optional<HostKeyVerifyCallback>& callback, const QString& hostname,
                     int port) {
    const std::string rejected =
        QStringLiteral("Host key verification rejected for %1:%2").arg(hostname).arg(port).toStdString();
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK) throw IoError(last_error(session));
    char* base64 = nullptr;
    const int exported = ssh_pki_export_pubkey_base64(key, &base64);
    ssh_key_free(key);
    if (exported != SSH_OK || !base64) throw IoError("Cannot read the server's host key");
    const QByteArray bytes = QByteArray::fromBase64(QByteArray(base64));
    ssh_string_free_char(base64);

    // The key type is the name that opens the public blob.
    QString key_type;
    if (bytes.size() >= 4) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData());
        if (length <= static_cast<quint32>(bytes.size() - 4)) key_type = QString::fromLatin1(bytes.mid(4, length));
    }
    const QString fingerprint =
        "SHA256:" + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)
                                            .toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
    if (!callback || !callback->verify(hostname, port, key_type, fingerprint)) throw IoError(rejected);
}

// The notice a server shows before the login (a legal one, most often), as a terminal shows it:
// bounded, lines ended for the terminal, and without control characters, so that a server not yet
// logged in to cannot drive the terminal with escape sequences.
QByteArray banner_for_terminal(ssh_session session) {
    constexpr qsizetype max_banner_bytes = 64 * 1024;
    char* raw = ssh_get_issue_banner(session);
    if (!raw) return {};
    const QString text = QString::fromUtf8(QByteArray(raw).left(max_banner_bytes));
    ssh_string_free_char(raw);
    QString shown;
    shown.reserve(text.size() + text.size() / 16);
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            shown += QStringLiteral("\r\n");
        } else if (c == QLatin1Char('\t') || c.category() != QChar::Other_Control) {
            shown += c;
        }
    }
    if (shown.trimmed().isEmpty()) return {};
    if (!shown.endsWith(QStringLiteral("\r\n"))) shown += QStringLiteral("\r\n");
    return shown.toUtf8();
}

}  // namespace

SSHConnection::SSHConnection(Parameters parameters, WorkerPool& workers, QObject* parent)
    : AbstractConnection(parent), _parameters(std::move(parameters)), _workers(workers) {
    std::tie(_hostname, _port) = split_host_port(_parameters.hostname, _parameters.port);
    _cols = _parameters.cols;
    _rows = _parameters.rows;
}

SSHConnection::~SSHConnection() {
    release(false);
}

SSHConnection::Established SSHConnection::establish(const Parameters& parameters, const QString& hostname, int port,
                                                    const Attempt& attempt) {
    install_ssh_log_bridge();
    SessionGuard session(ssh_new());
    if (!session.get()) throw IoError("Cannot create an SSH session");

    const QByteArray host = hostname.toUtf8();
    const QByteArray user = parameters.username.toUtf8();
    const long timeout = std::max(parameters.timeout, 1);
    const int no = 0;
    const int yes = 1;
    // Neither ssh_config (a ProxyCommand there would run) nor known_hosts files take part:
    // the host key is decided by the callback alone.
    set_option(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no, "ProcessConfig");
    set_option(session.get(), SSH_OPTIONS_HOST, host.constData(), "Host");
    set_option(session.get(), SSH_OPTIONS_PORT, &port, "Port");
    if (!user.isEmpty()) set_option(session.get(), SSH_OPTIONS_USER, user.constData(), "User");
    set_option(session.get(), SSH_OPTIONS_TIMEOUT, &timeout, "Timeout");
    const QByteArray& known_hosts = empty_known_hosts_path();
    set_option(session.get(), SSH_OPTIONS_KNOWNHOSTS, known_hosts.constData(), "KnownHosts");
    set_option(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known_hosts.constData(), "GlobalKnownHosts");
    set_option(session.get(), SSH_OPTIONS_NODELAY, &yes, "NoDelay");
    const char* compression = parameters.compression ? "zlib@openssh.com,zlib,none" : "none";
    set_option(session.get(), SSH_OPTIONS_COMPRESSION_C_S, compression, "Compression");
    set_option(session.get(), SSH_OPTIONS_COMPRESSION_S_C, compression, "Compression");
    // A list the library refuses (none of it built in) leaves its own order, which connects as before.
    if (const char* ciphers = preferred_ciphers()) {
        ssh_options_set(session.get(), SSH_OPTIONS_CIPHERS_C_S, ciphers);
        ssh_options_set(session.get(), SSH_OPTIONS_CIPHERS_S_C, ciphers);
    }

    connect_session(session.get(), hostname, timeout, attempt.cancelled);
    verify_host_key(session.get(), parameters.host_key_callback, hostname, port);
    SSHAuthenticator(session.get(), parameters).run();
    if (attempt.cancelled.load()) throw StateError("SSH connection closed while connecting");

    Established established;
    if (parameters.open_shell) established.banner = banner_for_terminal(session.get());
    established.transport = SSHTransport::start(session.release(), hostname, parameters.keep_alive);
    try {
        if (parameters.open_shell) {
            established.shell = established.transport->open_session_channel();
            // What the server may send ahead of the screen: a key's echo waits behind all of it.
            established.shell->set_inbound_limit(kShellWindowBytes);
            established.cols = attempt.cols.load();
            established.rows = attempt.rows.load();
            established.shell->request_pty(parameters.term_type, established.cols, established.rows);
            if (parameters.x11_forwarding) {
                try {
                    established.shell->request_x11();
                } catch (const IoError&) {
                    ssh_connection_log.warning("X11 forwarding request rejected by server");
                }
            }
            established.shell->request_shell();
        }
    } catch (...) {
        established.shell.reset();
        established.transport->shutdown();
        throw;
    }
    ssh_connection_log.info("SSH connected to %s@%s:%d", parameters.username, hostname, port);
    return established;
}

QCoro::Task<> SSHConnection::connect() {
    QPointer<SSHConnection> self(this);
    release(false);
    _login_refused = false;
    auto attempt = std::make_shared<Attempt>();
    attempt->cols = _cols;
    attempt->rows = _rows;
    _attempt = attempt;
    const QString hostname = _hostname;
    const int port = _port;

    // A named job: GCC 12 destroys lambda temporaries inside a co_await expression twice.
    auto job = [parameters = _parameters, hostname, port, attempt] {
        Established result = establish(parameters, hostname, port, *attempt);
        std::lock_guard lock(attempt->mutex);
        attempt->result = std::move(result);
    };
    try {
        co_await _workers.run(std::move(job));
    } catch (const std::exception& failure) {
        if (!attempt->cancelled.load()) {
            if (self) self->_login_refused = dynamic_cast<const SshLoginRefused*>(&failure) != nullptr;
            ssh_connection_log.exception(failure, "SSH connection failed: %s", failure.what());
            if (self) Q_EMIT self->error(error_text(failure));
        }
        throw;
    }
    Established established;
    {
        std::lock_guard lock(attempt->mutex);
        established = std::move(*attempt->result);
        attempt->result.reset();
    }
    if (!self || attempt->cancelled.load()) {
        established.shell.reset();
        established.transport->shutdown();
        throw StateError("SSH connection closed while connecting");
    }
    {
        std::lock_guard lock(_transport_mutex);
        _transport = established.transport;
    }
    _shell = established.shell;
    _connected = true;
    if (_shell) {
        _shell->set_activity_callback([this] {
            if (!_drain_posted.exchange(true)) QMetaObject::invokeMethod(this, "drain_shell", Qt::QueuedConnection);
        });
        if (_cols != established.cols || _rows != established.rows) _shell->change_pty_size(_cols, _rows);
        _drain_posted = true;
        QMetaObject::invokeMethod(this, "drain_shell", Qt::QueuedConnection);
        // Handed on now, the notice comes before the shell's first output, which that drain brings.
        if (!established.banner.isEmpty()) {
            Q_EMIT data_received(established.banner);
            if (!self) co_return;
        }
    }
    Q_EMIT connected();
}

void SSHConnection::drain_shell() {
    _drain_posted = false;
    std::shared_ptr<SSHChannel> shell = _shell;
    // Held: the output waits in the channel, whose full room then holds the server back.
    if (!shell || _output_held) return;
    // A bounded piece per turn of the event loop: a flood reaches the terminal in steps it can take
    // between paints, and the channel's own limit keeps holding the reader back.
    // The drain's buffer serves again once its receivers let it go: a fresh block for every
    // piece of a flood would be taken from the allocator and faulted in each time.
    shell->read_available_into(_drain_buffer, kDrainBytes);
    // Handed on as a copy of its own, so that a drain nested in a receiver does not write into it.
    const QByteArray data = _drain_buffer;
    QPointer<SSHConnection> self(this);
    if (!data.isEmpty()) Q_EMIT data_received(data);
    if (!self || _shell != shell) return;  // a receiver closed or destroyed the connection
    if (shell->has_available()) {
        if (!_output_held && !_drain_posted.exchange(true))
            QMetaObject::invokeMethod(this, "drain_shell", Qt::QueuedConnection);
        return;
    }
    // A quiet tab does not keep a flood's buffer.
    if (_drain_buffer.capacity() > kKeptDrainBufferBytes) _drain_buffer = QByteArray();
    if (shell->at_end()) end_shell();
}

void SSHConnection::hold_output(bool held) {
    if (_output_held == held) return;
    _output_held = held;
    if (!held && _shell && !_drain_posted.exchange(true))
        QMetaObject::invokeMethod(this, "drain_shell", Qt::QueuedConnection);
}

bool SSHConnection::shell_output_held_back() const {
    return _output_held && _shell && _shell->is_full();
}

// The shell has ended: the whole connection goes with it, so nothing keeps running on
// a connection that reports itself disconnected.
void SSHConnection::end_shell() {
    const std::string failure = _shell ? _shell->failure() : std::string();
    if (!failure.empty()) ssh_connection_log.info("SSH session of %s ended: %s", _hostname, failure);
    release(false);
    ssh_connection_log.info("SSH connection closed (%s)", _hostname);
    Q_EMIT disconnected();
}

void SSHConnection::send(const QByteArray& data) {
    if (!_shell || data.isEmpty()) return;
    try {
        _shell->write(data);
    } catch (const IoError&) {
        ssh_connection_log.warning("Failed to send — channel closed");
        close();
    }
}

void SSHConnection::resize(int cols, int rows) {
    _cols = cols;
    _rows = rows;
    if (_attempt) {
        _attempt->cols = cols;
        _attempt->rows = rows;
    }
    if (_shell && !_shell->is_closed()) _shell->change_pty_size(cols, rows);
}

void SSHConnection::release(bool announce) {
    if (_attempt) _attempt->cancelled = true;
    const bool had_shell = _shell != nullptr && _connected.load();
    _connected = false;
    if (_shell) {
        _shell->set_activity_callback({});
        _shell.reset();
    }
    std::shared_ptr<SSHTransport> transport;
    {
        std::lock_guard lock(_transport_mutex);
        transport = std::move(_transport);
        _transport.reset();
    }
    if (transport) transport->shutdown();
    if (announce && had_shell) {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT disconnected(); }, Qt::QueuedConnection);
    }
}

void SSHConnection::close() {
    release(true);
    ssh_connection_log.info("SSH connection closed (%s)", _hostname);
}

bool SSHConnection::is_connected() const {
    if (!_connected.load()) return false;
    std::lock_guard lock(_transport_mutex);
    return _transport && _transport->is_active();
}

std::shared_ptr<SSHTransport> SSHConnection::transport() const {
    std::lock_guard lock(_transport_mutex);
    return _transport;
}

}  // namespace marivelt
