#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace marivelt::test {

// A TCP relay on 127.0.0.1 in front of a local port that holds every byte back for a fixed
// delay in each direction, as a slow network would (netem is not available here); cut()
// drops every relayed connection at once, as a broken network does.
class DelayingRelay {
public:
    DelayingRelay(int target_port, std::chrono::milliseconds delay_each_way);
    ~DelayingRelay();

    DelayingRelay(const DelayingRelay&) = delete;
    DelayingRelay& operator=(const DelayingRelay&) = delete;

    // 0 when the relay could not listen.
    int port() const { return _port; }
    void cut();

private:
    void accept_loop();
    void relay(int client, int server);

    int _target_port;
    std::chrono::milliseconds _delay;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stopping = false;
    std::atomic<int> _generation = 0;  // connections of an older generation end
    std::mutex _mutex;
    std::vector<std::thread> _threads;
    std::thread _acceptor;
};

}  // namespace marivelt::test
