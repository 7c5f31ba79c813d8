#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marivelt::test {

// The listening half of a test relay on 127.0.0.1: accepts each client, connects it to the
// target port, and runs the relay's work for the pair on a thread of its own. The destructor
// stops accepting and joins every thread, so an owner declares it as its last member: it then
// ends before the members its relays use.
class RelayListener {
public:
    // Called on the accepting thread for each client and its fresh connection to the target;
    // returns the work to run on the pair's own thread (which owns both sockets).
    using Accept = std::function<std::function<void()>(int client, int server)>;

    RelayListener(int target_port, Accept accept);
    ~RelayListener();

    RelayListener(const RelayListener&) = delete;
    RelayListener& operator=(const RelayListener&) = delete;

    // 0 when the relay could not listen.
    int port() const { return _port; }
    // True once the owner is going away: relays end their loops.
    bool stopping() const { return _stopping; }
    const std::atomic<bool>& stopping_flag() const { return _stopping; }

private:
    void accept_loop();

    int _target_port;
    Accept _accept;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stopping = false;
    std::mutex _mutex;  // guards _threads
    std::vector<std::thread> _threads;
    std::thread _acceptor;
};

}  // namespace marivelt::test
