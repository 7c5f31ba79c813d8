#include "protocols/rdp/connection.h"

#include "base/install_dir.h"
#include "protocols/rdp/changed_certificate.h"
#include "protocols/rdp/client_ender.h"
#include "protocols/rdp/client_terminal.h"
#include "protocols/rdp/window_platform.h"
#include "utils/errors.h"
#include "utils/host_port.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaEnum>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>
#endif

namespace marivelt {

namespace {
const Logger rdp_connection_log("marivelt.protocols.rdp.connection");

struct ErrorRow {
    const char* key;
    const char* message;
    // The message also fits the end of a session that had shown the desktop.
    bool ends_a_session = false;
};

const char* const kCertificateChanged =
    "Server certificate has changed since the last connection — connection refused. "
    "Ask the server's administrator whether the change is expected; Reconnect shows the new certificate.";
const char* const kTransportFailed =
    "Could not connect — no RDP service answered on this host and port, or it closed the connection.";
const char* const kSessionLost = "The RDP session was lost — the server closed the connection or stopped answering.";

// Logged by the client (at INFO level) as it sets up drawing the remote desktop, once the server
// has let the user in; the same words in FreeRDP 2 and 3.
const char* const kDesktopShown = "local framebuffer format";

constexpr const char* kLoginFailed = "Login failed — invalid username or password.";
constexpr const char* kAuthenticationFailed = "Authentication failed — check your credentials.";

// The first key found in the lower-cased failure text decides. FreeRDP 2's own result
// lines come first: its informational output mentions words such as "certificate" on
// every connection to a server with a self-signed certificate.
const ErrorRow kErrorMap[] = {
    {"host key verification failed", kCertificateChanged},
    {"certificate not trusted", kCertificateChanged},
    {"failed to open display",
     "FreeRDP cannot open its window — no graphical display is reachable (check that DISPLAY is set)."},
    {"failed at index", "FreeRDP rejected a command-line option — check the installed FreeRDP version."},
    {"errconnect_logon_failure", kLoginFailed},
    {"errconnect_wrong_password", kLoginFailed},
    {"errconnect_authentication_failed", kAuthenticationFailed},
    {"errconnect_access_denied", "Access denied — insufficient permissions for RDP connection."},
    {"errconnect_account_locked_out", "Account has been locked — contact your administrator."},
    {"errconnect_account_disabled", "Account is disabled."},
    {"errconnect_password_expired", "Password expired — change it on the target server."},
    {"errconnect_password_must_change", "Password expired — change it on the target server."},
    {"errconnect_dns_name_not_found", "Could not resolve hostname — check the address."},
    {"errconnect_connect_transport_failed", kTransportFailed},
    {"errconnect_tls_connect_failed", "TLS/SSL connection error — server certificate problem."},
    {"errconnect_security_nego_connect_failed", "RDP protocol negotiation error with the server."},
    {"logon failure", kLoginFailed},
    {"authentication failure", kAuthenticationFailed},
    {"access denied", "Access denied — insufficient permissions for RDP connection."},
    {"account locked", "Account has been locked — contact your administrator."},
    {"account disabled", "Account is disabled."},
    {"password must be changed", "Password expired — change it on the target server."},
    {"credssp", "CredSSP error — the server requires Network Level Authentication (NLA)."},
    {"ntlm", "NTLM authentication error — check username, password, and domain."},
    {"connection refused", "Connection refused — RDP service is not listening on this port."},
    {"connection reset", "Connection was reset by the server.", true},
    {"connection timed out", "Connection timed out — host unreachable or port blocked."},
    {"no route to host", "No route to host — check the address and network configuration."},
    {"network unreachable", "Network unreachable — check your network connection.", true},
    {"name or service not known", "Could not resolve hostname — check the address."},
    {"could not resolve", "Could not resolve hostname — check the address."},
    {"certificate", "Server certificate error — untrusted connection."},
    {"tls", "TLS/SSL connection error — server certificate problem."},
    {"negotiation", "RDP protocol negotiation error with the server."},
    {"disconnected", "Server closed the connection.", true},
};

// Printed by the client after an argument it refuses; the usage text that follows
// names every option and would match almost any key.
const char* const kUsageBanner = "FreeRDP - A Free Remote Desktop Protocol Implementation";

QString drive_label(const QString& path) {
#ifdef Q_OS_WIN
    static const QRegularExpression drive_root(QStringLiteral("^([A-Za-z]):[\\\\/]*$"));
    const auto match = drive_root.match(path);
    if (match.hasMatch()) return match.captured(1).toUpper();
#endif
    const QString name = QFileInfo(QDir::cleanPath(QDir::fromNativeSeparators(path))).fileName();
    if (name.isEmpty()) return {};
    return name;
}

bool on_windows() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}
}  // namespace

RDPConnection::RDPConnection(const QString& hostname, int port, const std::optional<QString>& username,
                             const std::optional<QString>& password, const std::optional<QString>& domain,
                             const QString& resolution, int color_depth, bool audio, bool clipboard, bool smartcard,
                             bool drives_enabled, const std::optional<QString>& drive_mapping, bool printers,
                             bool fullscreen, bool multimon, QObject* parent)
    : AbstractConnection(parent),
      _hostname(hostname),
      _port(port),
      _username(username),
      _password(password),
      _domain(domain),
      _resolution(resolution),
      _color_depth(color_depth),
      _audio(audio),
      _clipboard(clipboard),
      _smartcard(smartcard),
      _drives_enabled(drives_enabled),
      _drive_mapping(drive_mapping),
      _printers(printers),
      _fullscreen(fullscreen),
      _multimon(multimon) {}

RDPConnection::~RDPConnection() {
    // The client must not outlive its connection; no signals reach a half-destroyed object.
    const QSignalBlocker blocker(this);
    close();
}

std::optional<qint64> RDPConnection::pid() const {
    if (!_process) return std::nullopt;
    const qint64 id = _process->processId();
    if (id <= 0) return std::nullopt;
    return id;
}

std::optional<QString> RDPConnection::find_freerdp_binary() {
    const QStringList names = on_windows()
                                  ? QStringList{"wfreerdp.exe", "xfreerdp.exe", "xfreerdp3.exe", "sdl-freerdp.exe"}
                                  : QStringList{"xfreerdp3", "xfreerdp", "sdl-freerdp"};
    QStringList folders;
    if (QCoreApplication::instance())
        folders << QDir(QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath())
                       .filePath(QStringLiteral("freerdp"));
    folders << install_path(QStringLiteral("installer/freerdp"));
    for (const QString& folder : folders) {
        for (const QString& name : names) {
            const QString candidate = QDir(folder).filePath(name);
            if (QFileInfo(candidate).isFile()) return candidate;
        }
    }
    for (const QString& name : names) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty()) return found;
    }
    if (on_windows()) {
        for (const char* path : {"C:\\Program Files\\FreeRDP\\wfreerdp.exe", "C:\\Program Files\\FreeRDP\\xfreerdp.exe",
                                 "C:\\ProgramData\\chocolatey\\bin\\wfreerdp.exe"}) {
            if (QFileInfo::exists(QString::fromLatin1(path))) return QString::fromLatin1(path);
        }
    }
    return std::nullopt;
}

namespace {
// The first row, in table order, whose key occurs in the failure text.
const ErrorRow* matching_row(const QString& text) {
    const QString lowered = text.toLower();
    for (const ErrorRow& row : kErrorMap) {
        if (lowered.contains(QLatin1String(row.key))) return &row;
    }
    return nullptr;
}
}  // namespace

QString RDPConnection::friendly_error(const QString& text) {
    if (const ErrorRow* row = matching_row(text)) return QString::fromUtf8(row->message);
    // FreeRDP's log lines begin "[time] [pid:tid] [LEVEL][channel] - ", after the password prompt
    // on the first one: the user reads only the message.
    static const QRegularExpression log_prefix(QStringLiteral("^[^\\[\\n]*(?:\\[[^\\]\\n]*\\][ \\t]*){2,}-[ \\t]+"),
                                               QRegularExpression::MultilineOption);
    QStringList lines;
    for (const QString& line : QString(text).remove(log_prefix).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) lines << line.trimmed();
    }
    const QString trimmed = lines.join(QLatin1Char('\n'));
    return trimmed.isEmpty() ? QStringLiteral("RDP connection failed.") : trimmed;
}

QString RDPConnection::session_end_error(const QString& text) {
    // A reason the map does not know is a line of the client's log: the loss says more.
    const ErrorRow* row = matching_row(text);
    return QString::fromUtf8(row && row->ends_a_session ? row->message : kSessionLost);
}

bool RDPConnection::shows_desktop(const QString& output) {
    return output.contains(QLatin1String(kDesktopShown), Qt::CaseInsensitive);
}

QString RDPConnection::failure_text(const QString& output, const QStringList& arguments) {
    QString text = output;
    const qsizetype banner = text.indexOf(QLatin1String(kUsageBanner));
    if (banner >= 0) text.truncate(banner);
    // FreeRDP's log lines read "[time] [pid:tid] [LEVEL][channel] - message"; only its
    // errors explain a failure, its warnings (a self-signed certificate) do not.
    static const QRegularExpression quiet_level(QStringLiteral("\\[(?:WARN|INFO|DEBUG|TRACE)\\]\\["));
    QStringList kept;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!quiet_level.match(line).hasMatch()) kept << line;
    }
    text = kept.join(QLatin1Char('\n'));
    // The client quotes arguments it refuses; their words (such as "tls") are ours, not its verdict.
    for (const QString& argument : arguments) {
        if (!argument.isEmpty()) text.replace(argument, QString(), Qt::CaseInsensitive);
    }
    return text;
}

void RDPConnection::validate() {
    if (!_username || _username->isEmpty())
        throw InvalidArgumentError("Username is missing — provide RDP login credentials.");
    if (!_password || _password->isEmpty())
        throw InvalidArgumentError("Password is missing — provide RDP login password.");
    const HostPort split = split_host_port(_hostname);
    if (split.port) {
        _hostname = split.host;
        _port = *split.port;
    }
}

QStringList RDPConnection::drive_args() const {
    const QString mapping = _drive_mapping.value_or(QString()).trimmed();
    if (mapping.isEmpty()) return {QStringLiteral("/drive:Home,") + QDir::homePath()};
    QStringList result;
    const QStringList items = mapping.split(QLatin1Char(';'));
    for (qsizetype index = 0; index < items.size(); ++index) {
        const QString path = items[index].trimmed();
        if (path.isEmpty()) continue;
        QString label = drive_label(path);
        if (label.isEmpty()) label = QStringLiteral("Drive%1").arg(index);
        result << QStringLiteral("/drive:%1,%2").arg(label, path);
    }
    return result;
}

QStringList RDPConnection::build_args() const {
    const bool ipv6 = QHostAddress(_hostname).protocol() == QAbstractSocket::IPv6Protocol;
    QStringList args;
    if (ipv6) {
        // The client cannot take a port after a bracketed address: the two go apart.
        args << QStringLiteral("/v:[%1]").arg(_hostname) << QStringLiteral("/port:%1").arg(_port);
    } else {
        args << QStringLiteral("/v:%1:%2").arg(_hostname).arg(_port);
    }
    args << QStringLiteral("/u:") + _username.value_or(QString());
    if (_domain && !_domain->isEmpty()) args << QStringLiteral("/d:") + *_domain;
    // The password follows on standard input: a command line is readable by every local user.
    args << QStringLiteral("/from-stdin:force");
    args << QStringLiteral("/bpp:%1").arg(std::clamp(_color_depth, 15, 32));
    args << QStringLiteral("/title:Marivelt RDP - ") + _hostname;
    // Trust on first use: a certificate that changes later is refused, unless it is the one the
    // user accepted after seeing its fingerprint.
    args << (_accepted_certificate.isEmpty()
                 ? QStringLiteral("/cert:tofu")
                 : QStringLiteral("/cert:tofu,fingerprint:sha256:") + _accepted_certificate);

    const auto monitor = WindowPlatform::primary_monitor_resolution();
    const QString monitor_size = monitor ? QStringLiteral("%1x%2").arg(monitor->first).arg(monitor->second) : QString();
    const auto size_arg = [&args](const QString& size) {
        if (size.contains(QLatin1Char('x'))) args << QStringLiteral("/size:") + size;
    };
    if (_fullscreen && on_windows()) {
        args << QStringLiteral("/f");
        size_arg(monitor_size.isEmpty() ? _resolution : monitor_size);
    } else if (_resolution == QLatin1String("dynamic")) {
        args << QStringLiteral("/dynamic-resolution");
        if (on_windows() && !monitor_size.isEmpty()) size_arg(monitor_size);
        if (_fullscreen) args << QStringLiteral("/f");
    } else {
        size_arg(on_windows() && !monitor_size.isEmpty() ? monitor_size : _resolution);
        if (_fullscreen) args << QStringLiteral("/f");
    }
    if (_multimon) args << QStringLiteral("/multimon");
    if (_clipboard) args << QStringLiteral("+clipboard");
    if (_audio) args << QStringLiteral("/sound:sys:default");
    if (_smartcard) args << QStringLiteral("/smartcard");
    if (_printers) args << QStringLiteral("/printer");
    if (_drives_enabled) args << drive_args();
    return args;
}

bool RDPConnection::shares_local_clipboard() const {
    // The client's own arguments tell, whatever decided them.
    return _connected && _process && _args.contains(QStringLiteral("+clipboard"));
}

QCoro::Task<> RDPConnection::connect() {
    try {
        if (_process) throw StateError("RDP connection was already started");
        validate();
        spawn();
    } catch (const std::exception& failure) {
        rdp_connection_log.exception(failure, "RDP connection failed: %s", failure.what());
        Q_EMIT error(friendly_error(error_text(failure)));
        throw;
    }
    co_return;
}

void RDPConnection::spawn() {
    const auto binary = find_freerdp_binary();
    if (!binary) {
        throw StateError(
            "FreeRDP not found. Install it (Windows: choco install freerdp; Linux: apt install freerdp2-x11) and "
            "ensure it is on PATH.");
    }
    _args = build_args();
    _closing = false;
    _output_tail.clear();

    auto* process = new QProcess(this);
    process->setProgram(*binary);
    process->setArguments(_args);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // The client's standard output goes to a terminal of its own where there is one, so that the line
    // saying it shows the desktop arrives at once; without one, the start of the client counts.
    auto* terminal = new ClientTerminal(this);
    if (!terminal->open()) {
        delete terminal;
        terminal = nullptr;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The client says that it shows the desktop at INFO level; a more detailed level set by the user stays.
    static const QStringList detailed{QStringLiteral("TRACE"), QStringLiteral("DEBUG"), QStringLiteral("INFO")};
    if (!detailed.contains(environment.value(QStringLiteral("WLOG_LEVEL")).toUpper()))
        environment.insert(QStringLiteral("WLOG_LEVEL"), QStringLiteral("INFO"));
    process->setProcessEnvironment(environment);
#ifdef Q_OS_LINUX
    // The client holds a live remote session: it ends with us, however we end.
    const pid_t parent = ::getpid();
    const int output_fd = terminal ? terminal->child_end() : -1;
    process->setChildProcessModifier([parent, output_fd] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);  // we ended before the line above
        if (output_fd >= 0) ::dup2(output_fd, STDOUT_FILENO);
    });
#endif
    QObject::connect(process, &QProcess::readyRead, this, &RDPConnection::on_output);
    QObject::connect(process, &QProcess::errorOccurred, this, &RDPConnection::on_process_error);
    QObject::connect(process, &QProcess::finished, this, &RDPConnection::on_process_finished);

    rdp_connection_log.info("Spawning FreeRDP: %s (smartcard=%s drives=%s printers=%s fullscreen=%s multimon=%s)",
                            *binary, _smartcard ? "true" : "false", _drives_enabled ? "true" : "false",
                            _printers ? "true" : "false", _fullscreen ? "true" : "false", _multimon ? "true" : "false");
    rdp_connection_log.debug("FreeRDP args: %s", _args.join(QLatin1Char(' ')));

    _starting = process;
    process->start();
    const bool started = process->waitForStarted(kStartTimeoutMs);
    _starting = nullptr;
    if (!started) {
        const QString reason = process->errorString();
        process->disconnect(this);
        process->deleteLater();
        delete terminal;
        throw IoError(QStringLiteral("Could not start FreeRDP: ") + reason);
    }
    _process = process;
    _terminal = terminal;
    if (_terminal) QObject::connect(_terminal, &ClientTerminal::output, this, &RDPConnection::on_terminal_output);
    // The client reads one line (the password) before it connects; closing its input
    // afterwards means any later question (a changed certificate) is answered "no".
    QByteArray secret = _password.value_or(QString()).toUtf8();
    secret.append('\n');
    process->write(secret);
    secret.fill('\0');
    process->closeWriteChannel();
    _changed_certificate.reset();

    Q_EMIT title_changed(QStringLiteral("RDP: ") + _hostname);
    _desktop_shown = false;
    _connected = true;
    Q_EMIT connected();
}

void RDPConnection::on_output() {
    if (!_process) return;
    take_output(QString::fromUtf8(_process->readAll()));
    if (_terminal) take_output(QString::fromUtf8(_terminal->drain()));
}

void RDPConnection::on_terminal_output(const QByteArray& bytes) {
    if (_process) take_output(QString::fromUtf8(bytes));
}

void RDPConnection::take_output(const QString& text) {
    if (text.isEmpty()) return;
    // The words may be split between two reads.
    const QString seen = _output_tail.right(static_cast<qsizetype>(qstrlen(kDesktopShown))) + text;
    _output_tail += text;
    if (_output_tail.size() > kOutputTailLimit) _output_tail = _output_tail.right(kOutputTailLimit);
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString cleaned = line;
        while (!cleaned.isEmpty() && cleaned.back().isSpace()) cleaned.chop(1);
        rdp_connection_log.debug("freerdp: %s", cleaned);
    }
    if (!_changed_certificate) _changed_certificate = ChangedCertificate::fingerprint_in(_output_tail);
    if (!_desktop_shown && shows_desktop(seen)) {
        _desktop_shown = true;
        rdp_connection_log.info("FreeRDP shows the desktop of %s", _hostname);
        // Without a terminal the session counted as established from the start.
        if (_terminal && _connected) Q_EMIT established();
    }
}

void RDPConnection::on_process_error(QProcess::ProcessError kind) {
    if (_closing) return;
    QString message;
    if (_process) {
        message = _process->errorString();
    } else {
        message = QString::fromLatin1(QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(kind));
    }
    rdp_connection_log.error("FreeRDP process error: %s", message);
    Q_EMIT error(friendly_error(message));
}

void RDPConnection::on_process_finished(int exit_code, QProcess::ExitStatus status) {
    // Read what the client wrote last, so neither the outcome nor the message depends on event order.
    if (!_closing) on_output();
    const bool was_connected = _connected;
    _connected = false;
    if (_closing || exit_code == 0) {
        rdp_connection_log.info("FreeRDP exited cleanly (code=%s)", QString::number(exit_code));
    } else {
        rdp_connection_log.warning("FreeRDP exited with code %s (%s)", QString::number(exit_code),
                                   status == QProcess::NormalExit ? "normal" : "crashed");
        if (was_connected && !_output_tail.isEmpty()) {
            const QString reason = failure_text(_output_tail, _args);
            // A session that had shown the desktop was lost; one that never did could not connect.
            const QString message = _desktop_shown ? session_end_error(reason) : friendly_error(reason);
            _login_refused =
                message == QString::fromUtf8(kLoginFailed) || message == QString::fromUtf8(kAuthenticationFailed);
            Q_EMIT error(message);
        }
    }
    Q_EMIT disconnected();
}

void RDPConnection::close() {
    _closing = true;
    _connected = false;
    QProcess* process = std::exchange(_process, nullptr);
    if (!process) {
        rdp_connection_log.info("RDP connection closed (%s)", _hostname);
        return;
    }
    process->disconnect(this);
    delete std::exchange(_terminal, nullptr);
    const bool running = process->state() != QProcess::NotRunning;
    // A client that takes its time, or ignores the request, ends after the tab has gone.
    ClientEnder::finish(process, [](QProcess& client) {
        if (!on_windows()) {
            // Nothing else tells the client to end.
            client.terminate();
        } else if (client.processId() > 0) {
            WindowPlatform::post_close_to_main_window(client.processId());
        }
    });
    rdp_connection_log.info("RDP connection closed (%s)", _hostname);
    // The client's own end no longer reaches this connection: the session ends here.
    if (running) Q_EMIT disconnected();
}

}  // namespace marivelt
