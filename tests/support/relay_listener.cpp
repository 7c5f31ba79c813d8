/*
 * Accepts clients on one thread, pairs each with a new connection to the target port, and starts a
 * thread for the work _accept returns. A client whose target cannot be reached is closed and the
 * loop goes on.
 */
#include "support/relay_listener.h"

#include "support/tcp_peers.h"

#include <cerrno>

namespace marivelt::test {

RelayListener::RelayListener(int target_port, Accept accept) : _target_port(target_port), _accept(std::move(accept)) {
    _listener = listen_loopback();
    if (_listener < 0) return;
    _port = port_of(_listener);
    _acceptor = std::thread([this] { accept_loop(); });
}

RelayListener::~RelayListener() {
    _stopping = true;
    // The shutdown wakes an accept4() that is blocked in accept_loop(), which then fails and ends
    // the loop.
    if (_listener >= 0) {
        ::shutdown(_listener, SHUT_RDWR);
        ::close(_listener);
    }
    // Joined before the pair threads are collected, so no new one can be added after they are
    // moved out.
    if (_acceptor.joinable()) _acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(_mutex);
        threads = std::move(_threads);
    }
    for (std::thread& thread : threads) thread.join();
}

void RelayListener::accept_loop() {
    while (!_stopping) {
        const int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return;
        }
        const int server = connect_loopback(_target_port);
        if (server < 0) {
            ::close(client);
            continue;
        }
        const int yes = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::function<void()> work = _accept(client, server);
        std::lock_guard lock(_mutex);
        _threads.emplace_back(std::move(work));
    }
}

}  // namespace marivelt::test
