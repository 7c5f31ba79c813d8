#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace marivelt::test {

// A precise single-shot timer started when made. A thread runs its due timers in the order
// they fall due, so once this one has fired, every timer of the thread that fell due before
// it has fired too: waiting for a mark proves that a window has passed on the event loop,
// where a fixed pause only proves that the wall clock moved. `on_fire` runs as it fires,
// before any timer that falls due later, which lets a test act at a point of that order.
class TimerMark {
public:
    explicit TimerMark(std::chrono::milliseconds after, std::function<void()> on_fire = {})
        : _on_fire(std::move(on_fire)) {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            _fired = true;
            if (_on_fire) _on_fire();
        });
        _timer.start(after);
    }
    TimerMark(const TimerMark&) = delete;
    TimerMark& operator=(const TimerMark&) = delete;

    bool fired() const { return _fired; }

    // Runs the event loop until the mark has fired; false when it has not by the deadline,
    // which only a stalled loop misses.
    bool wait(int timeout_ms = 10000) {
        if (_fired) return true;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&_timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeout_ms);
        loop.exec();
        return _fired;
    }

private:
    QTimer _timer;
    std::function<void()> _on_fire;
    bool _fired = false;
};

// Runs the event loop until every timer that falls due within `window` from now has fired.
inline bool wait_past(std::chrono::milliseconds window, int timeout_ms = 10000) {
    TimerMark mark(window);
    return mark.wait(timeout_ms);
}

}  // namespace marivelt::test
