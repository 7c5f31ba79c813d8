/*
 * Brings up a real dropbear process for a test and reports through error() why it could not.
 * start() makes a fresh directory, prepares the account in it, creates a host key and then
 * launches the server until a loopback connection succeeds. The directory holds the key, the pid
 * file and the log, and it outlives stop().
 */
#include "support/dropbear_fixture.h"

#include "support/forked_process.h"
#include "support/tcp_peers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace marivelt::test {

namespace {

const char* const dropbear_program = "/usr/sbin/dropbear";

}  // namespace

DropbearFixture::DropbearFixture() : DropbearFixture(QStringList{}) {}

DropbearFixture::DropbearFixture(QStringList extra_arguments) : _extra_arguments(std::move(extra_arguments)) {}

DropbearFixture::~DropbearFixture() {
    stop();
}

bool DropbearFixture::start() {
    if (_server) return true;
    if (!QFile::exists(dropbear_program)) {
        _error = "dropbear is not installed";
        return false;
    }
    // Replacing the directory object removes the one of an earlier start, with its log.
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/marivelt-dropbear-XXXXXX");
    if (!_dir->isValid()) {
        _error = "cannot create a temporary directory";
        return false;
    }
    if (!_account.prepare(_dir->path())) {
        _error = _account.error();
        return false;
    }
    const QString host_key = _dir->path() + "/host_ed25519";
    const ForkedProcess::Outcome keygen = ForkedProcess::run("dropbearkey", {"-t", "ed25519", "-f", host_key});
    if (keygen.exit_code != 0) {
        _error = "dropbearkey failed: " + QString::fromUtf8(keygen.output);
        return false;
    }
    // Another process can take the port between free_port() and the server's bind, so each attempt
    // picks a new one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        _port = free_port();
        // With -F the server stays in the foreground, so is_running() follows the server itself;
        // -E sends its messages to stderr.
        QStringList arguments{"-F", "-E",     "-p", QStringLiteral("127.0.0.1:%1").arg(_port),
                              "-r", host_key, "-P", _dir->path() + "/dropbear.pid"};
        arguments += _extra_arguments;
        _server = std::make_unique<ForkedProcess>();
        if (!_server->start(dropbear_program, arguments, _dir->path() + "/dropbear.log")) {
            _error = "cannot start dropbear";
            _server.reset();
            return false;
        }
        QDeadlineTimer deadline(15000);
        // A server that exits early ends the wait before the 15 seconds are over.
        while (!deadline.hasExpired() && _server->is_running()) {
            const int probe = connect_loopback(_port);
            if (probe >= 0) {
                ::close(probe);
                // Drops the message a failed earlier attempt left.
                _error.clear();
                return true;
            }
            QThread::msleep(20);
        }
        _error = "dropbear did not start listening: " + QString::fromUtf8(server_log());
        _server.reset();
    }
    return false;
}

void DropbearFixture::stop() {
    _server.reset();
}

QByteArray DropbearFixture::server_log() const {
    QFile file(dir() + "/dropbear.log");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace marivelt::test
