// What the SFTP benchmarks share: a connection to the local test sshd and OpenSSH's sftp run against it.
#pragma once

#include "protocols/ssh/connection.h"
#include "support/sshd_fixture.h"

#include <QProcess>
#include <QString>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <libssh/libssh.h>

#include <cstdio>

namespace marivelt::bench {

// Starts the fixture's sshd; false, said on stderr, when it cannot.
inline bool start_sshd(test::SshdFixture& sshd) {
    if (sshd.start()) return true;
    std::fprintf(stderr, "cannot start sshd: %s\n", qPrintable(sshd.error()));
    return false;
}

// Logs in as the fixture's test user with its key through `port` (the sshd's own or a relay's),
// trusting any host key and opening no shell.
inline SSHConnection::Parameters sshd_parameters(const test::SshdFixture& sshd, int port) {
    SSHConnection::Parameters parameters;
    parameters.hostname = sshd.host();
    parameters.port = port;
    parameters.username = sshd.user();
    ssh_key key = nullptr;
    ssh_pki_import_privkey_file(sshd.client_key_path().toLocal8Bit().constData(), nullptr, nullptr, nullptr, &key);
    parameters.pkey = PrivateKey::adopt(key);
    parameters.host_key_callback = HostKeyVerifyCallback([](auto&&...) { return true; });
    parameters.open_shell = false;
    return parameters;
}

// Runs OpenSSH's sftp with `commands` as its batch through `port` and waits for it to end;
// the caller times it.
inline void run_openssh_sftp(const test::SshdFixture& sshd, int port, const QString& commands, int timeout_ms) {
    QProcess sftp;
    sftp.start("sftp", {"-q", "-b", "-", "-i", sshd.client_key_path(), "-P", QString::number(port), "-o",
                        "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                        sshd.user() + "@" + sshd.host()});
    sftp.waitForStarted();
    sftp.write(commands.toUtf8() + "\n");
    sftp.closeWriteChannel();
    sftp.waitForFinished(timeout_ms);
    sftp.readAllStandardOutput();
    if (sftp.exitCode() != 0) std::fprintf(stderr, "sftp failed: %s\n", sftp.readAllStandardError().constData());
}

inline QCoro::Task<> flag_done(QCoro::Task<> task, bool* done, QString* failure) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        *failure = QString::fromUtf8(error.what());
    }
    *done = true;
}

// Runs a task to its end on the event loop, saying on stderr when it failed.
inline void run(QCoro::Task<> task) {
    bool done = false;
    QString failure;
    QCoro::Task<> runner = flag_done(std::move(task), &done, &failure);
    if (!QTest::qWaitFor([&] { return done; }, 600000)) failure = QStringLiteral("timed out");
    if (!failure.isEmpty()) std::fprintf(stderr, "failed: %s\n", qPrintable(failure));
}

}  // namespace marivelt::bench
