#pragma once

#include "protocols/base.h"
#include "protocols/ssh/host_key_verify_callback.h"
#include "protocols/ssh/private_key.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace marivelt {

class SSHChannel;
class SSHTransport;
class WorkerPool;

// The SSH client connection: a terminal session (a shell on a pseudo-terminal whose
// output streams to `data_received`), or with `open_shell` false a bare authenticated
// connection whose transport carries the monitor, SFTP and tunnel channels. Every libssh
// call after authentication goes through the connection's SSHTransport, which any
// thread may use.
class SSHConnection : public AbstractConnection {
    Q_OBJECT
public:
    struct Parameters {
        // A trailing ":" and digits give the port ("[v6-literal]:port" too); a bare IPv6
        // literal is taken whole.
        QString hostname;
        int port = 22;
        QString username;                   // empty: the local login name
        std::optional<QString> password;    // offered only when non-empty
        PrivateKey pkey;                    // a key opened by the keychain
        std::optional<QString> passphrase;  // for the default key files, only without pkey
        int keep_alive = 60;                // seconds; 0 or less: none
        bool agent_forwarding = false;      // lets the local agent's keys authenticate
        bool compression = false;
        bool x11_forwarding = false;
        int cols = 80;
        int rows = 24;
        int timeout = 15;  // connect time-out, seconds
        QString term_type = QStringLiteral("xterm-256color");
        std::optional<HostKeyVerifyCallback> host_key_callback;  // absent: every host key is refused
        bool open_shell = true;
        // Where the user's default key files (id_ed25519, id_ecdsa, id_rsa) are looked
        // for; empty means ~/.ssh.
        QString key_directory;
    };

    SSHConnection(Parameters parameters, WorkerPool& workers, QObject* parent = nullptr);
    ~SSHConnection() override;

    QCoro::Task<> connect() override;
    // Queues the bytes for the shell without waiting; they go out in order as the
    // server's window opens. Dropped without a shell.
    void send(const QByteArray& data) override;
    void resize(int cols, int rows) override;
    // While held, the shell's output stays in its channel; once the channel is full the server's
    // window stays shut.
    void hold_output(bool held) override;
    void close() override;
    // Any thread may ask.
    bool is_connected() const override;
    QString protocol() const override { return QStringLiteral("ssh"); }

    QString hostname() const { return _hostname; }
    // True after a connect that failed because the server refused the login (not because it could not
    // be reached); set before `error` is emitted. GUI thread.
    bool login_refused() const { return _login_refused; }
    int port() const { return _port; }
    // Present from a successful connect until close (or until the shell has ended);
    // safe to call from any thread.
    std::shared_ptr<SSHTransport> transport() const;
    // The shell's output waits unread in a full channel, the server held back. GUI thread.
    bool shell_output_held_back() const;

private Q_SLOTS:
    void drain_shell();

private:
    struct Established {
        std::shared_ptr<SSHTransport> transport;
        std::shared_ptr<SSHChannel> shell;
        QByteArray banner;  // the server's notice before the login, as the terminal shows it
        int cols = 0;
        int rows = 0;
    };

    struct Attempt {
        std::atomic<bool> cancelled{false};
        std::atomic<int> cols{80};
        std::atomic<int> rows{24};
        // The worker's result, handed over under a lock of our own so that the hand-over
        // is visible to thread checkers, not only to the pool's future.
        std::mutex mutex;
        std::optional<Established> result;
    };
    static Established establish(const Parameters& parameters, const QString& hostname, int port,
                                 const Attempt& attempt);
    void end_shell();
    void release(bool announce);

    Parameters _parameters;
    WorkerPool& _workers;
    QString _hostname;
    int _port;
    int _cols;
    int _rows;
    std::shared_ptr<Attempt> _attempt;
    std::shared_ptr<SSHChannel> _shell;  // GUI thread
    std::atomic<bool> _connected{false};
    bool _login_refused = false;
    std::atomic<bool> _drain_posted{false};
    bool _output_held = false;  // GUI thread
    QByteArray _drain_buffer;   // GUI thread
    mutable std::mutex _transport_mutex;
    std::shared_ptr<SSHTransport> _transport;
};

}  // namespace marivelt
