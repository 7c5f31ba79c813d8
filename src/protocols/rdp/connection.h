#pragma once

#include "protocols/base.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace marivelt {

class ClientTerminal;

// An RDP session run by the FreeRDP client program in its own window. The connection
// starts and watches the client, and turns its output into short messages for the user.
// The password reaches the client on its standard input, never on its command line.
// The connection counts as connected once the client runs; its session is established once
// the client says that it shows the remote desktop (where its output cannot arrive as it is
// written, the start of the client counts). GUI thread only.
class RDPConnection : public AbstractConnection {
    Q_OBJECT
public:
    static constexpr int kOutputTailLimit = 4096;
    static constexpr int kStartTimeoutMs = 5000;

    RDPConnection(const QString& hostname, int port = 3389, const std::optional<QString>& username = std::nullopt,
                  const std::optional<QString>& password = std::nullopt,
                  const std::optional<QString>& domain = std::nullopt,
                  const QString& resolution = QStringLiteral("1920x1080"), int color_depth = 32, bool audio = false,
                  bool clipboard = true, bool smartcard = false, bool drives_enabled = false,
                  const std::optional<QString>& drive_mapping = std::nullopt, bool printers = false,
                  bool fullscreen = false, bool multimon = false, QObject* parent = nullptr);
    ~RDPConnection() override;

    // Never suspends: validates, starts the client and waits for its start.
    QCoro::Task<> connect() override;
    void send(const QByteArray&) override {}
    void resize(int, int) override {}
    void close() override;
    bool is_connected() const override { return _connected; }
    bool is_established() const override { return _connected && (_desktop_shown || !_terminal); }
    // The client's output has said that it shows the remote desktop.
    bool desktop_shown() const { return _desktop_shown; }
    QString protocol() const override { return QStringLiteral("rdp"); }
    // The running client was started with clipboard sharing.
    bool shares_local_clipboard() const override;

    std::optional<qint64> pid() const;
    QString hostname() const { return _hostname; }
    int port() const { return _port; }
    QString output_tail() const { return _output_tail; }
    // True once the client has ended because the server refused the user name or password; set
    // before `error` is emitted.
    bool login_refused() const { return _login_refused; }
    // The fingerprint of a server certificate that changed since the client last trusted one for
    // this address, once the client has refused it; set before `error` is emitted.
    std::optional<QString> changed_certificate() const { return _changed_certificate; }
    // Before connect(): a certificate with this fingerprint is trusted for the connection whatever
    // the client trusted before; any other that changed is refused as before.
    void accept_certificate(const QString& fingerprint) { _accepted_certificate = fingerprint; }

    // The client's command line (without the password, which goes to standard input).
    QStringList build_args() const;

    // The client program: a shipped copy first, then the search path; absent when none.
    static std::optional<QString> find_freerdp_binary();
    // The user-facing message for a failure text.
    static QString friendly_error(const QString& text);
    // The same for the end of a session that had shown the desktop: reasons that only a connect
    // can have (no service answered, a refused login) read as the session lost.
    static QString session_end_error(const QString& text);
    // Whether the client's output says that it shows the remote desktop.
    static bool shows_desktop(const QString& output);
    // The part of the client's output a failure is judged by: its error lines, without
    // the usage text it prints after a bad argument and without our own arguments.
    static QString failure_text(const QString& output, const QStringList& arguments);

private:
    void validate();
    void spawn();
    QStringList drive_args() const;
    void on_output();
    void on_terminal_output(const QByteArray& bytes);
    void take_output(const QString& text);
    void on_process_error(QProcess::ProcessError kind);
    void on_process_finished(int exit_code, QProcess::ExitStatus status);
    void release_process();

    QString _hostname;
    int _port;
    std::optional<QString> _username;
    std::optional<QString> _password;
    std::optional<QString> _domain;
    QString _resolution;
    int _color_depth;
    bool _audio;
    bool _clipboard;
    bool _smartcard;
    bool _drives_enabled;
    std::optional<QString> _drive_mapping;
    bool _printers;
    bool _fullscreen;
    bool _multimon;

    QProcess* _process = nullptr;         // held from a successful start until close
    QProcess* _starting = nullptr;        // the process while its start is awaited
    ClientTerminal* _terminal = nullptr;  // the client's standard output, while it runs
    QStringList _args;
    bool _connected = false;
    bool _desktop_shown = false;
    bool _closing = false;
    bool _login_refused = false;
    std::optional<QString> _changed_certificate;  // the client's output named it, refused
    QString _accepted_certificate;
    QString _output_tail;
};

}  // namespace marivelt
