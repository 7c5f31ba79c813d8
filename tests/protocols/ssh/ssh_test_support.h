#pragma once

// Shared by the SSH tests: parameters for the local sshd fixture and a way to run a
// connection's coroutines to their end from a test body.

#include "protocols/ssh/connection.h"
#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_transport.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"
#include "utils/worker_pool.h"

#include <QFile>
#include <QTest>

#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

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

// Runs a shell command on the server as the connection's user; what it wrote to its output.
inline QByteArray run_remote(SSHConnection& connection, const QString& command) {
    auto channel = connection.transport()->open_session_channel();
    channel->request_exec(command);
    QByteArray output;
    while (true) {
        const QByteArray part = channel->read(65536, std::chrono::seconds(10));
        if (part.isEmpty()) return output;
        output += part;
    }
}

// A one-shot echo peer on 127.0.0.1, for forwarded channels.
class EchoServer {
public:
    EchoServer() {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] {
            const int peer = ::accept(_listener, nullptr, nullptr);
            if (peer < 0) return;
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(peer, buffer, sizeof buffer)) > 0) {
                if (::write(peer, buffer, n) != n) break;
            }
            ::close(peer);
        });
    }
    ~EchoServer() {
        ::shutdown(_listener, SHUT_RDWR);
        ::close(_listener);
        _thread.join();
    }
    int port() const { return _port; }

private:
    int _listener;
    int _port = 0;
    std::thread _thread;
};

}  // namespace marivelt::test
