#include "app/deadline_wait.h"

#include <qcoro/qcorotimer.h>

namespace marivelt {

DeadlineWait::DeadlineWait(std::chrono::steady_clock::time_point deadline) : _deadline(deadline) {
    _timer.setSingleShot(true);
    // A coarse timer may fire a little early; next() then waits out the rest.
    _timer.setTimerType(Qt::PreciseTimer);
}

void DeadlineWait::wake_on_event(QObject* watched, QEvent::Type type) {
    if (!watched) return;
    _events.append({watched, type});
    watched->installEventFilter(this);
}

bool DeadlineWait::expired() const {
    return std::chrono::steady_clock::now() >= _deadline;
}

QCoro::Task<bool> DeadlineWait::next() {
    const auto left = _deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return false;
    _timer.start(std::chrono::ceil<std::chrono::milliseconds>(left));
    co_await _timer;
    co_return true;
}

bool DeadlineWait::eventFilter(QObject* watched, QEvent* event) {
    if (_events.contains({watched, event->type()})) wake();
    return false;
}

void DeadlineWait::wake() {
    // Only a wait under way is cut short; the next one measures the time left itself.
    if (_timer.isActive()) _timer.start(0);
}

}  // namespace marivelt
