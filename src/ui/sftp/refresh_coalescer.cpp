/*
 * Runs the first request at once; those made during the interval merge into one refresh at its
 * end, which opens a new interval.
 */
#include "ui/sftp/refresh_coalescer.h"

#include <QTimer>

namespace marivelt {

RefreshCoalescer::RefreshCoalescer(std::function<void()> refresh, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), _refresh(std::move(refresh)), _interval(interval) {
    _schedule = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
        QTimer::singleShot(delay, this, std::move(fire));
    };
}

void RefreshCoalescer::request() {
    if (_in_interval) {
        _pending = true;
        return;
    }
    _in_interval = true;
    _schedule(_interval, [this] { interval_ended(); });
    // Comes last, so a request made from within the refresh only sets _pending.
    _refresh();
}

void RefreshCoalescer::interval_ended() {
    _in_interval = false;
    if (!_pending) return;
    _pending = false;
    request();
}

}  // namespace marivelt
