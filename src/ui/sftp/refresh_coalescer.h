#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace marivelt {

// Paces a refresh that many events ask for, such as each finished download of a batch asking
// for the local pane to be listed again: the first request refreshes at once, the requests
// that follow within the interval are gathered into one refresh at its end, and a request is
// never left without a refresh after it.
class RefreshCoalescer : public QObject {
    Q_OBJECT
public:
    // Arranges for `fire` to run once, `delay` from now, on this object's thread; dropped with
    // the coalescer. The default uses a single-shot timer; tests hand in their own time.
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)>;

    RefreshCoalescer(std::function<void()> refresh, std::chrono::milliseconds interval, QObject* parent = nullptr);

    void request();
    void set_schedule(Schedule schedule) { _schedule = std::move(schedule); }

private:
    void interval_ended();

    std::function<void()> _refresh;
    std::chrono::milliseconds _interval;
    Schedule _schedule;
    bool _in_interval = false;  // a refresh ran less than an interval ago
    bool _pending = false;      // asked for during the interval
};

}  // namespace marivelt
