#pragma once

// Shared by the SSH tests: parameters for the local sshd fixture and a way to run a
// connection's coroutines to their end from a test body.

#include "app/worker_pool.h"
#include "protocols/ssh/connection.h"
#include "support/sshd_fixture.h"

#include <QTest>

#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <memory>

namespace marivelt::test {

inline HostKeyVerifyCallback accept_all_keys() {
    return HostKeyVerifyCallback([](const QString&, int, const QString&, const QString&) { return true; });
}

inline SSHConnection::Parameters password_parameters(const SshdFixture& sshd, bool open_shell = true) {
    SSHConnection::Parameters parameters;
    parameters.hostname = sshd.host();
    parameters.port = sshd.port();
    parameters.username = sshd.user();
    parameters.password = sshd.password();
    parameters.host_key_callback = accept_all_keys();
    parameters.open_shell = open_shell;
    parameters.key_directory = sshd.dir() + "/no-default-keys";
    return parameters;
}

inline PrivateKey load_key(const QString& path) {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(path.toLocal8Bit().constData(), nullptr, nullptr, nullptr, &key) != SSH_OK)
        return {};
    return PrivateKey::adopt(key);
}

inline SSHConnection::Parameters key_parameters(const SshdFixture& sshd, bool open_shell = true) {
    SSHConnection::Parameters parameters = password_parameters(sshd, open_shell);
    parameters.password.reset();
    parameters.pkey = load_key(sshd.client_key_path());
    return parameters;
}

inline QCoro::Task<> capture_failure(QCoro::Task<> task, QString* failure, bool* done) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        *failure = QString::fromUtf8(error.what());
        if (failure->isEmpty()) *failure = QStringLiteral("(failed without a message)");
    }
    *done = true;
}

// Runs a task to its end on the event loop; returns its failure text, empty on success.
inline QString run_task(QCoro::Task<> task, int timeout_ms = 60000) {
    QString failure;
    bool done = false;
    QCoro::Task<> runner = capture_failure(std::move(task), &failure, &done);
    if (!QTest::qWaitFor([&] { return done; }, timeout_ms)) return QStringLiteral("(timed out)");
    return failure;
}

// Runs a task with a result to its end; a failure is a test failure and gives T{}.
template <typename T>
T run_value(QCoro::Task<T> task, QString* failure = nullptr) {
    T value{};
    auto wrapper = [](QCoro::Task<T> inner, T* out) -> QCoro::Task<> { *out = co_await std::move(inner); };
    const QString text = run_task(wrapper(std::move(task), &value));
    if (failure) {
        *failure = text;
    } else {
        EXPECT_EQ(text, QString());
    }
    return value;
}

inline QString connect_and_wait(SSHConnection& connection) {
    return run_task(connection.connect());
}

}  // namespace marivelt::test
