#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace marivelt {

// A coroutine's wait, on the GUI thread, for what it watches to change, bounded by a
// deadline. The deadline is a timer; every watched signal or event resumes the waiter
// from the event loop, never from inside the sender, so the caller looks again at a
// clean stack. Lives in the waiting coroutine's frame.
class DeadlineWait : public QObject {
public:
    explicit DeadlineWait(std::chrono::steady_clock::time_point deadline);

    // Each emission of `signal` ends the current wait.
    template <typename Sender, typename Signal>
    void wake_on(const Sender* sender, Signal signal) {
        if (sender) QObject::connect(sender, signal, &_timer, [this] { wake(); });
    }
    // Each event of `type` reaching `watched` ends the current wait.
    void wake_on_event(QObject* watched, QEvent::Type type);

    // False at once when the deadline has passed; otherwise awaits a wake or the deadline
    // and is true, so the caller looks again at what it waits for.
    QCoro::Task<bool> next();
    bool expired() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wake();

    const std::chrono::steady_clock::time_point _deadline;
    QTimer _timer;
    QList<QPair<QObject*, QEvent::Type>> _events;
};

}  // namespace marivelt
