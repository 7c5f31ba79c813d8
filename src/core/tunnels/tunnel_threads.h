#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace marivelt {

// The named threads of one tunnel. A thread that has ended is joined by the next
// `reap` or `start`, so the group holds only live ones; `join_until` waits for the
// rest up to a deadline and detaches what still runs (C++ has no timed join). A thread
// keeps what its body captured (the tunnel's context) alive until it returns.
class TunnelThreadGroup {
public:
    TunnelThreadGroup();
    ~TunnelThreadGroup();

    TunnelThreadGroup(const TunnelThreadGroup&) = delete;
    TunnelThreadGroup& operator=(const TunnelThreadGroup&) = delete;

    void start(const std::string& name, std::function<void()> body);
    void reap();
    // True when every thread ended in time.
    bool join_until(std::chrono::steady_clock::time_point deadline);
    std::size_t live_count() const;

private:
    struct Entry {
        std::thread thread;
        bool done = false;
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
        std::list<std::shared_ptr<Entry>> entries;
    };

    std::shared_ptr<Shared> _shared;
};

}  // namespace marivelt
