/*
 * Runs a private sshd for tests and hands out what a client needs to log in. start() settles the
 * user, then fills a temporary directory with host keys, a client key and the authorised keys, and
 * finally writes a configuration and launches the server, with a new port for each attempt. Paths
 * are not stored one by one: later calls rebuild them from dir() and fixed file names, so the
 * names used in start() and in the readers must agree. stop() ends the server and clears the
 * scratch directory, while the temporary directory stays until the fixture is destroyed or started
 * again.
 */
#include "support/sshd_fixture.h"

#include "support/forked_process.h"
#include "support/tcp_peers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace marivelt::test {

namespace {

// The permissions are set explicitly after writing, so the result does not depend on the umask of
// the test process.
bool write_text(const QString& path, const QByteArray& text, QFile::Permissions permissions) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(text);
    file.close();
    return file.setPermissions(permissions);
}

}  // namespace

SshdFixture::SshdFixture() : SshdFixture(Options{}) {}

SshdFixture::SshdFixture(Options options) : _options(std::move(options)) {}

SshdFixture::~SshdFixture() {
    stop();
}

// Tells a program that could not be started from one that ran and failed; only the second error
// carries the program's output. `output` is filled before the exit code is checked, so a caller
// gets it on failure too.
bool SshdFixture::run_tool(const QString& program, const QStringList& arguments, QByteArray* output) {
    const ForkedProcess::Outcome outcome = ForkedProcess::run(program, arguments);
    if (!outcome.started) {
        _error = QStringLiteral("cannot start %1").arg(program);
        return false;
    }
    if (output) *output = outcome.output;
    if (outcome.exit_code != 0) {
        _error = QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(outcome.output));
        return false;
    }
    return true;
}

// Chooses the account by the effective user id. Without root it takes the current user as is and
// leaves the password empty; as root it creates the test account if needed and sets its password
// again each time.
bool SshdFixture::prepare_user() {
    if (geteuid() != 0) {
        passwd* self = getpwuid(geteuid());
        if (!self) {
            _error = "no passwd entry for the current user";
            return false;
        }
        _user = QString::fromLocal8Bit(self->pw_name);
        _home = QString::fromLocal8Bit(self->pw_dir);
        _password.clear();
        return true;
    }
    _user = test_user;
    if (!getpwnam(test_user)) {
        // When another process wins the race, run_tool() has already set an error although the
        // account exists. start() clears it once the server listens.
        if (!run_tool("useradd", {"-m", "-s", "/bin/bash", test_user})) {
            // Another test process may have created it meanwhile.
            if (!getpwnam(test_user)) return false;
        }
    }
    const ForkedProcess::Outcome chpasswd =
        ForkedProcess::run("chpasswd", {}, QByteArray(test_user) + ":" + test_password + "\n", 10000);
    if (chpasswd.exit_code != 0) {
        _error = "chpasswd failed: " + QString::fromUtf8(chpasswd.output);
        return false;
    }
    passwd* entry = getpwnam(test_user);
    if (!entry) {
        _error = "test user missing after useradd";
        return false;
    }
    _home = QString::fromLocal8Bit(entry->pw_dir);
    _password = test_password;
    QDir().mkpath(_home);
    if (chown(_home.toLocal8Bit().constData(), entry->pw_uid, entry->pw_gid) != 0) {
        _error = "cannot chown the test user's home";
        return false;
    }
    return true;
}

bool SshdFixture::start() {
    // A second call keeps the running setup. After stop() a new call builds everything afresh:
    // directory, keys, port and scratch directory.
    if (_server) return true;
    const QString sshd =
        QFile::exists("/usr/sbin/sshd") ? QStringLiteral("/usr/sbin/sshd") : QStandardPaths::findExecutable("sshd");
    if (sshd.isEmpty()) {
        _error = "sshd is not installed";
        return false;
    }
    if (!prepare_user()) return false;

    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/marivelt-sshd-XXXXXX");
    if (!_dir->isValid()) {
        _error = "cannot create a temporary directory";
        return false;
    }
    const QString dir = _dir->path();
    // sshd reads the authorised keys as the user, who must be able to reach them.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

    // The type becomes part of the file name, giving host_ed25519 and host_ecdsa. The
    // configuration below and host_key_fingerprints() use the same two names.
    for (const char* type : {"ed25519", "ecdsa"}) {
        const QString path = dir + "/host_" + type;
        if (!run_tool("ssh-keygen", {"-q", "-t", type, "-N", "", "-C", "marivelt-test-host", "-f", path})) return false;
    }
    if (!run_tool("ssh-keygen",
                  {"-q", "-t", "ed25519", "-N", "", "-C", "marivelt-test-client", "-f", client_key_path()}))
        return false;
    QFile pub(client_key_path() + ".pub");
    if (!pub.open(QIODevice::ReadOnly)) {
        _error = "client public key missing";
        return false;
    }
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (!write_text(dir + "/authorized_keys", pub.readAll(), readable)) {
        _error = "cannot write authorized_keys";
        return false;
    }

    if (!_options.banner.isEmpty() && !write_text(dir + "/banner", _options.banner, readable)) {
        _error = "cannot write the banner";
        return false;
    }

    // An sshd started by root can refuse to run without its privilege separation directory, which
    // the system's service setup normally creates.
    if (geteuid() == 0) QDir().mkpath("/run/sshd");

    // Id128 prints the UUID as 32 hex digits without dashes, and the first 12 are kept, as in
    // "run-0123456789ab". Fixtures running at once share the home directory but so get different
    // scratch directories.
    _scratch = _home + "/run-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(_scratch);
    // Root has just created the directory, so without the change of owner the logged-in user could
    // not write into it.
    if (geteuid() == 0) {
        passwd* entry = getpwnam(_user.toLocal8Bit().constData());
        if (!entry || chown(_scratch.toLocal8Bit().constData(), entry->pw_uid, entry->pw_gid) != 0) {
            _error = "cannot chown the scratch directory";
            return false;
        }
    }

    // free_port() does not keep the port reserved, so another process may take it before sshd
    // binds it. Each round therefore picks a new port and writes a new configuration; after five
    // failures the last error, with the server's log, remains.
    for (int attempt = 0; attempt < 5; ++attempt) {
        _port = free_port();
        QByteArray config;
        // sshd keeps the first value of a keyword, so the caller's lines come first.
        for (const QString& line : _options.extra_config) config += line.toUtf8() + "\n";
        config += "ListenAddress 127.0.0.1:" + QByteArray::number(_port) + "\n";
        config += "HostKey " + (dir + "/host_ed25519").toUtf8() + "\n";
        config += "HostKey " + (dir + "/host_ecdsa").toUtf8() + "\n";
        config += "PidFile " + (dir + "/sshd.pid").toUtf8() + "\n";
        config += "AuthorizedKeysFile " + (dir + "/authorized_keys").toUtf8() + "\n";
        // The authorised keys usually lie below a world-writable directory such as /tmp. With
        // strict modes on, sshd would reject the file for that and key logins would fail.
        config += "StrictModes no\n";
        config += "PubkeyAuthentication yes\n";
        config += "PermitRootLogin no\n";
        config += "AllowUsers " + _user.toUtf8() + "\n";
        config += "X11Forwarding no\n";
        config += "AllowTcpForwarding yes\n";
        config += "GatewayPorts no\n";
        config += "PrintMotd no\n";
        config += "LogLevel VERBOSE\n";
        config += "MaxSessions 32\n";
        config += "MaxStartups 64\n";
        config += "Subsystem sftp " + _options.sftp_server.toUtf8() + "\n";
        if (!_options.banner.isEmpty()) config += "Banner " + (dir + "/banner").toUtf8() + "\n";
        if (!_options.authentication_methods.isEmpty())
            config += "AuthenticationMethods " + _options.authentication_methods.toUtf8() + "\n";
        // Password authentication is switched off explicitly here, so a client has to send the
        // password through keyboard-interactive, which PAM answers.
        if (_options.keyboard_interactive_only) {
            config += "UsePAM yes\n";
            config += "PasswordAuthentication no\n";
            config += "KbdInteractiveAuthentication yes\n";
        } else {
            config += "UsePAM no\n";
            config += "PasswordAuthentication yes\n";
            config += "KbdInteractiveAuthentication yes\n";
        }
        if (!write_text(dir + "/sshd_config", config, readable)) {
            _error = "cannot write sshd_config";
            return false;
        }

        _server = std::make_unique<ForkedProcess>();
        // -D keeps sshd in the foreground, so the process watched here is the server itself and
        // not a parent that exits at once. -e sends its log to standard error, which ends up in
        // the file server_log() reads.
        if (!_server->start(sshd, {"-D", "-e", "-f", dir + "/sshd_config"}, dir + "/sshd.log")) {
            _error = "cannot start sshd";
            _server.reset();
            return false;
        }
        if (wait_until_listening(15000)) {
            _error.clear();
            return true;
        }
        _error = "sshd did not start listening: " + QString::fromUtf8(server_log());
        _server.reset();
    }
    return false;
}

// Probes with real connections until one succeeds. The process is checked first in each round, so
// a server that died, for example on a taken port, ends the wait at once and not after the full
// timeout.
bool SshdFixture::wait_until_listening(int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        if (!_server->is_running()) return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, _port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

// The server goes first, so that it no longer serves the scratch directory while that is removed.
// Calling this twice does no harm: both members are empty the second time.
void SshdFixture::stop() {
    if (_server) {
        _server.reset();
    }
    if (!_scratch.isEmpty()) {
        QDir(_scratch).removeRecursively();
        _scratch.clear();
    }
}

bool SshdFixture::is_running() const {
    return _server && _server->is_running();
}

QString SshdFixture::client_key_path() const {
    return dir() + "/client_ed25519";
}

QByteArray SshdFixture::client_private_key() const {
    QFile file(client_key_path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ssh-keygen prints a line such as "256 SHA256:abc comment (ED25519)". Split at spaces, field 0 is
// the key size and field 1 the fingerprint, "SHA256:abc". The Ed25519 key comes before the ECDSA
// key.
QStringList SshdFixture::host_key_fingerprints() const {
    QStringList result;
    for (const char* type : {"ed25519", "ecdsa"}) {
        const ForkedProcess::Outcome listing =
            ForkedProcess::run("ssh-keygen", {"-l", "-E", "sha256", "-f", dir() + "/host_" + type + ".pub"}, {}, 10000);
        const QList<QByteArray> fields = listing.output.split(' ');
        if (fields.size() >= 2) result << QString::fromUtf8(fields[1]);
    }
    return result;
}

QByteArray SshdFixture::server_log() const {
    QFile file(dir() + "/sshd.log");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace marivelt::test
