#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace marivelt::test {

class ForkedProcess;

// proftpd's mod_sftp on 127.0.0.1 at a free port, private to one test: its own configuration,
// host keys, scoreboard and logs in a temporary directory, stopped and removed by the
// destructor. It logs in the local test account with its password (so it needs root) and, by
// default, is set up as upload-only accounts often are: no posix-rename and every rename denied.
//
//     ProftpdSftpFixture proftpd;
//     if (!proftpd.start()) GTEST_SKIP() << proftpd.error();
//     ... connect to proftpd.host():proftpd.port() as proftpd.user() with proftpd.password() ...
class ProftpdSftpFixture {
public:
    struct Options {
        bool posix_rename = false;
        bool deny_renames = true;
    };

    ProftpdSftpFixture();
    explicit ProftpdSftpFixture(Options options);
    ~ProftpdSftpFixture();

    ProftpdSftpFixture(const ProftpdSftpFixture&) = delete;
    ProftpdSftpFixture& operator=(const ProftpdSftpFixture&) = delete;

    // Starts the server and waits until it accepts connections; false with error() set when this
    // machine cannot run one.
    bool start();
    void stop();
    QString error() const { return _error; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return _port; }
    QString user() const { return _user; }
    QString password() const { return _password; }
    // A directory inside the user's home, owned by the user, that the tests may fill; removed by stop().
    QString scratch_dir() const { return _scratch; }
    QString dir() const { return _dir ? _dir->path() : QString(); }
    QByteArray server_log() const;

private:
    bool prepare_user();
    bool wait_until_listening(int timeout_ms);

    Options _options;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<ForkedProcess> _server;
    QString _error;
    QString _user;
    QString _password;
    QString _scratch;
    int _port = 0;
};

}  // namespace marivelt::test
