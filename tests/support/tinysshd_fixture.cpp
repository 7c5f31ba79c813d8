/*
 * Plays the part of inetd for tinysshd: a thread accepts loopback connections and forks one server
 * for each, with the socket as its standard input and output. start() sets up the folder, account,
 * host keys and listener before the thread that reads them. The accepting thread and the test's
 * thread share the list of child pids under _children_mutex.
 */
#include "support/tinysshd_fixture.h"

#include "support/child_ends_with_parent.h"
#include "support/forked_process.h"
#include "support/tcp_peers.h"

#include <QDir>
#include <QFile>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

namespace marivelt::test {

namespace {

const char* const tinysshd_program = "/usr/sbin/tinysshd";

}  // namespace

TinysshdFixture::~TinysshdFixture() {
    stop();
}

bool TinysshdFixture::start() {
    if (_thread.joinable()) return true;
    if (!QFile::exists(tinysshd_program)) {
        _error = "tinysshd is not installed";
        return false;
    }
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/marivelt-tinysshd-XXXXXX");
    if (!_dir->isValid()) {
        _error = "cannot create a temporary directory";
        return false;
    }
    if (!_account.prepare(_dir->path())) {
        _error = _account.error();
        return false;
    }
    const ForkedProcess::Outcome makekey = ForkedProcess::run("tinysshd-makekey", {_dir->path() + "/keys"});
    if (makekey.exit_code != 0) {
        _error = "tinysshd-makekey failed: " + QString::fromUtf8(makekey.output);
        return false;
    }
    _listener = listen_loopback();
    if (_listener < 0) {
        _error = "cannot listen on 127.0.0.1";
        return false;
    }
    _port = port_of(_listener);
    // Cleared before the thread exists: after an earlier stop() it is still true, and the loop
    // would end at once.
    _stopping = false;
    _thread = std::thread([this] { accept_loop(); });
    return true;
}

void TinysshdFixture::accept_loop() {
    // Prepared before any fork: the child makes async-signal-safe calls only.
    QByteArray program(tinysshd_program);
    QByteArray subsystem("sftp=/usr/lib/openssh/sftp-server");
    QByteArray option("-x");
    QByteArray keys = QFile::encodeName(_dir->path() + "/keys");
    char* argv[] = {program.data(), option.data(), subsystem.data(), keys.data(), nullptr};
    const pid_t parent = ::getpid();
    while (!_stopping.load()) {
        // The 100 ms limit bounds how long an idle loop keeps stop() waiting, and a quiet spell is
        // used to collect servers that have ended.
        pollfd waiting{_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) {
            reap(false);
            continue;
        }
        const int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const pid_t pid = ::fork();
        if (pid == 0) {
            end_with_parent(parent);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGCHLD, SIG_DFL);
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(client, STDIN_FILENO);
            ::dup2(client, STDOUT_FILENO);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::close(client);
        // A failed fork gives -1, which must stay out of the list: kill(-1, SIGKILL) in reap()
        // would reach every process the user may signal.
        if (pid > 0) {
            std::lock_guard lock(_children_mutex);
            _children.push_back(pid);
        }
    }
}

void TinysshdFixture::reap(bool all) {
    std::lock_guard lock(_children_mutex);
    for (pid_t pid : _children) {
        if (!all) continue;
        ::kill(pid, SIGKILL);  // a frozen one would sit on SIGTERM
    }
    _children.erase(std::remove_if(_children.begin(), _children.end(),
                                   [all](pid_t pid) {
                                       // With WNOHANG, 0 means the child still runs and its pid
                                       // stays listed; a collected pid is dropped under the same
                                       // lock, so freeze_servers() cannot signal a reused number.
                                       int status = 0;
                                       return ::waitpid(pid, &status, all ? 0 : WNOHANG) != 0;
                                   }),
                    _children.end());
}

void TinysshdFixture::freeze_servers(bool frozen) {
    std::lock_guard lock(_children_mutex);
    for (pid_t pid : _children) ::kill(pid, frozen ? SIGSTOP : SIGCONT);
}

void TinysshdFixture::stop() {
    // The join comes first, so that no child is added after reap(true) has emptied the list and
    // the listener closes once the loop has stopped polling it.
    _stopping = true;
    if (_thread.joinable()) _thread.join();
    reap(true);
    if (_listener >= 0) ::close(_listener);
    _listener = -1;
}

}  // namespace marivelt::test
