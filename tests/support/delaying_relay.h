#pragma once

#include "support/relay_listener.h"

#include <atomic>
#include <chrono>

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
    int port() const { return _listener.port(); }
    void cut();

private:
    void relay(int client, int server);

    std::chrono::milliseconds _delay;
    std::atomic<int> _generation = 0;  // connections of an older generation end
    RelayListener _listener;           // last: its threads end before the fields above
};

}  // namespace marivelt::test
