#pragma once

#include "support/ssh_test_account.h"

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace marivelt::test {

// tinysshd on 127.0.0.1 at a free port: a small server with a transport of its own that
// logs in with Ed25519 keys only and answers every request it does not know, keep-alives
// included, with SSH_MSG_UNIMPLEMENTED. It serves one connection per process, from its
// standard input and output, so the fixture accepts the connections itself and starts
// one server for each. The destructor stops the servers and removes their keys.
class TinysshdFixture {
public:
    TinysshdFixture() = default;
    ~TinysshdFixture();

    TinysshdFixture(const TinysshdFixture&) = delete;
    TinysshdFixture& operator=(const TinysshdFixture&) = delete;

    // Call from the test's main thread: the servers end with the thread that started them.
    bool start();
    void stop();
    QString error() const { return _error; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return _port; }
    QString user() const { return _account.user(); }
    QString client_key_path() const { return _account.client_key_path(); }
    // Stops (SIGSTOP) or resumes the servers of the open connections: a server that is there for
    // TCP and silent for SSH.
    void freeze_servers(bool frozen);

private:
    void accept_loop();
    void reap(bool all);

    std::unique_ptr<QTemporaryDir> _dir;
    SshTestAccount _account;
    QString _error;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::mutex _children_mutex;
    std::vector<pid_t> _children;
    std::thread _thread;
};

}  // namespace marivelt::test
