/*
 * Runs a private proftpd with mod_sftp on loopback for tests that need a real SFTP server. start()
 * prepares a system account with a known password, generates host keys, writes a configuration
 * into a temporary folder, launches the server and waits until its port accepts connections. A
 * failing step returns false and leaves its reason in _error. stop(), which the destructor also
 * calls, drops the server and deletes the scratch folder in the account's home.
 */
#include "support/proftpd_sftp_fixture.h"

#include "support/forked_process.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace marivelt::test {

namespace {

const QString proftpd_program = QStringLiteral("/usr/sbin/proftpd");
const QString proftpd_modules = QStringLiteral("/usr/lib/proftpd");

}  // namespace

ProftpdSftpFixture::ProftpdSftpFixture() : ProftpdSftpFixture(Options{}) {}

ProftpdSftpFixture::ProftpdSftpFixture(Options options) : _options(options) {}

ProftpdSftpFixture::~ProftpdSftpFixture() {
    stop();
}

bool ProftpdSftpFixture::prepare_user() {
    if (::geteuid() != 0) {
        _error = "proftpd logs in the test account by its password, which needs root";
        return false;
    }
    const char* name = SshdFixture::test_user;
    if (!::getpwnam(name)) {
        // The second lookup decides whether the account exists, not the exit code of useradd.
        const ForkedProcess::Outcome added = ForkedProcess::run("useradd", {"-m", "-s", "/bin/bash", name});
        // Another test process may have created it meanwhile.
        if (!::getpwnam(name)) {
            _error = "useradd failed: " + QString::fromUtf8(added.output);
            return false;
        }
    }
    // chpasswd reads "name:password" lines from standard input. It runs for an existing account
    // too, so the password matches whatever was set before.
    const ForkedProcess::Outcome chpasswd =
        ForkedProcess::run("chpasswd", {}, QByteArray(name) + ":" + SshdFixture::test_password + "\n", 10000);
    if (chpasswd.exit_code != 0) {
        _error = "chpasswd failed: " + QString::fromUtf8(chpasswd.output);
        return false;
    }
    const passwd* entry = ::getpwnam(name);
    if (!entry) {
        _error = "test user missing after useradd";
        return false;
    }
    _user = name;
    _password = SshdFixture::test_password;
    const QString home = QString::fromLocal8Bit(entry->pw_dir);
    QDir().mkpath(home);
    // Id128 prints the UUID without braces or dashes, so the 12 characters kept are all hex
    // digits. They keep apart runs that share this home.
    _scratch = home + "/proftpd-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(_scratch);
    // mkpath runs as root, so new folders belong to root and the logged-in user could not write to
    // them without this change of owner.
    for (const QString& path : {home, _scratch}) {
        if (::chown(QFile::encodeName(path).constData(), entry->pw_uid, entry->pw_gid) != 0) {
            _error = "cannot chown " + path;
            return false;
        }
    }
    return true;
}

bool ProftpdSftpFixture::start() {
    // A held process counts as started, so options and port stay as they are until stop() is
    // called.
    if (_server) return true;
    if (!QFile::exists(proftpd_program) || !QFile::exists(proftpd_modules + "/mod_sftp.so")) {
        _error = "proftpd with mod_sftp is not installed";
        return false;
    }
    if (!prepare_user()) return false;
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/marivelt-proftpd-XXXXXX");
    if (!_dir->isValid()) {
        _error = "cannot create a temporary directory";
        return false;
    }
    const QString dir = _dir->path();
    for (const QStringList& key : {QStringList{"-t", "rsa", "-b", "2048", "-m", "PEM"}, QStringList{"-t", "ed25519"}}) {
        // key[1] is the key type, which gives host_rsa and host_ed25519, the names the
        // configuration refers to.
        const QString path = dir + "/host_" + key[1];
        const ForkedProcess::Outcome made =
            ForkedProcess::run("ssh-keygen", QStringList{"-q", "-N", "", "-f", path} + key, {}, 30000);
        if (made.exit_code != 0) {
            _error = "ssh-keygen failed: " + QString::fromUtf8(made.output);
            return false;
        }
    }
    // Another process can take the free port before proftpd binds it, so each of up to five
    // attempts picks a new port and rewrites the configuration.
    for (int attempt = 0; attempt < 5; ++attempt) {
        _port = free_port();
        const QByteArray at = QFile::encodeName(dir);
        QByteArray config;
        config += "ServerType standalone\n";
        config += "ServerName \"marivelt test\"\n";
        config += "Port " + QByteArray::number(_port) + "\n";
        config += "DefaultAddress 127.0.0.1\n";
        // Binds only the loopback address given above instead of all interfaces.
        config += "SocketBindTight on\n";
        config += "UseIPv6 off\n";
        config += "UseReverseDNS off\n";
        config += "User nobody\n";
        config += "Group nogroup\n";
        // Runtime files go into the temporary folder, so servers running at the same time do not
        // share them.
        config += "PidFile " + at + "/proftpd.pid\n";
        config += "ScoreboardFile " + at + "/proftpd.scoreboard\n";
        config += "DelayTable " + at + "/proftpd.delay\n";
        config += "SystemLog " + at + "/system.log\n";
        config += "TransferLog none\n";
        config += "WtmpLog off\n";
        config += "RequireValidShell off\n";
        // Passwords are checked against the system accounts only, where chpasswd has just set one.
        config += "AuthOrder mod_auth_unix.c\n";
        config += "AllowOverwrite on\n";
        // Order matters here: LoadModule searches ModulePath, and the SFTP directives are unknown
        // to the parser until mod_sftp is loaded.
        config += "ModulePath " + QFile::encodeName(proftpd_modules) + "\n";
        config += "LoadModule mod_sftp.c\n";
        config += "SFTPEngine on\n";
        config += "SFTPLog " + at + "/sftp.log\n";
        config += "SFTPHostKey " + at + "/host_rsa\n";
        config += "SFTPHostKey " + at + "/host_ed25519\n";
        config += "SFTPAuthMethods password\n";
        // The minus sign removes the extension from those the server offers, so clients have to do
        // without it.
        if (!_options.posix_rename) config += "SFTPExtensions -posixRename\n";
        if (_options.deny_renames) config += "<Limit RNFR RNTO>\n  DenyAll\n</Limit>\n";
        QFile file(dir + "/proftpd.conf");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config) != config.size()) {
            _error = "cannot write proftpd.conf";
            return false;
        }
        // Closing flushes the buffered text to disk before proftpd reads it.
        file.close();
        _server = std::make_unique<ForkedProcess>();
        // -n keeps proftpd in the foreground. As a daemon it would detach, and the process watched
        // here would exit at once.
        if (!_server->start(proftpd_program, {"-n", "-q", "-c", dir + "/proftpd.conf"}, dir + "/proftpd.log")) {
            _error = "cannot start proftpd";
            _server.reset();
            return false;
        }
        if (wait_until_listening(15000)) {
            // Clears what an earlier attempt on another port may have left.
            _error.clear();
            return true;
        }
        _error = "proftpd did not start listening: " + QString::fromUtf8(server_log());
        _server.reset();
    }
    return false;
}

bool ProftpdSftpFixture::wait_until_listening(int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        // A server that has exited will never listen, so the caller can try its next port without
        // waiting out the timeout.
        if (!_server->is_running()) return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(_port));
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        // A refused loopback connection fails at once, so without this pause the loop would spin.
        QThread::msleep(20);
    }
    return false;
}

// Leaves _dir alone, so the log files outlive the server until the next start() replaces the
// folder. A second call does nothing.
void ProftpdSftpFixture::stop() {
    _server.reset();
    if (!_scratch.isEmpty()) {
        QDir(_scratch).removeRecursively();
        _scratch.clear();
    }
}

QByteArray ProftpdSftpFixture::server_log() const {
    QByteArray log;
    // Joined in this order, skipping files that cannot be opened, such as logs the server never
    // got to create.
    for (const char* name : {"/proftpd.log", "/system.log", "/sftp.log"}) {
        QFile file(dir() + name);
        if (file.open(QIODevice::ReadOnly)) log += file.readAll();
    }
    return log;
}

}  // namespace marivelt::test
