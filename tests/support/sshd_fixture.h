#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace marivelt::test {

class ForkedProcess;

// A real OpenSSH server on 127.0.0.1 at a free port, private to one test run: its own
// sshd_config, host keys and client key in a temporary directory, stopped and removed
// by the destructor.
//
// Run as root, it logs in a dedicated local account (created on first use with a known
// password, reused afterwards); run as another user, it serves that user with the
// client key only (no password is known then).
//
//     SshdFixture sshd;
//     if (!sshd.start()) GTEST_SKIP() << sshd.error();
//     ... connect to sshd.host():sshd.port() as sshd.user() with sshd.password()
//         or the key at sshd.client_key_path() ...
class SshdFixture {
public:
    struct Options {
        // With PAM the server offers keyboard-interactive (and only that, plus public
        // keys): this is the server a password login has to fall back on.
        bool keyboard_interactive_only = false;
        // Further sshd_config lines, for example "RekeyLimit 4M"; they win over the defaults.
        QStringList extra_config;
        // The command serving the "sftp" subsystem.
        QString sftp_server = QStringLiteral("internal-sftp");
        // Shown to clients before the login ("Banner"); none when empty.
        QByteArray banner{};
        // "AuthenticationMethods", for example "publickey,keyboard-interactive" (a key, then a
        // password through PAM: keyboard-interactive needs keyboard_interactive_only then).
        QString authentication_methods{};
    };

    static constexpr const char* test_user = "marivelt-test";
    static constexpr const char* test_password = "Marivelt-test-pw-7";

    SshdFixture();
    explicit SshdFixture(Options options);
    ~SshdFixture();

    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    // Starts the server and waits until it accepts connections; false with error() set
    // when this machine cannot run one.
    bool start();
    void stop();
    bool is_running() const;
    QString error() const { return _error; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return _port; }
    QString user() const { return _user; }
    // Empty when the server was not started as root (no password is known then).
    QString password() const { return _password; }
    QString user_home() const { return _home; }

    // An unencrypted OpenSSH Ed25519 private key authorised for user().
    QString client_key_path() const;
    QByteArray client_private_key() const;
    // The SHA256 fingerprints ("SHA256:" + unpadded Base64) of the server's host keys.
    QStringList host_key_fingerprints() const;
    // A directory inside the user's home the tests may fill; removed by stop().
    QString scratch_dir() const { return _scratch; }
    QString dir() const { return _dir ? _dir->path() : QString(); }
    // What the server wrote to its log so far.
    QByteArray server_log() const;

private:
    bool run_tool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);
    bool prepare_user();
    bool wait_until_listening(int timeout_ms);

    Options _options;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<ForkedProcess> _server;
    QString _error;
    QString _user;
    QString _password;
    QString _home;
    QString _scratch;
    int _port = 0;
};

}  // namespace marivelt::test
