/*
 * Passes one yes or no between two threads through a flag and a result guarded by one mutex.
 */
#include "ui/connections/sessions/host_key_question.h"

#include <utility>

namespace marivelt {

HostKeyQuestion::HostKeyQuestion(QString tab_id_, std::uint64_t generation_, QString hostname_, int port_,
                                 QString key_type_, QString fingerprint_, bool is_mismatch_)
    : tab_id(std::move(tab_id_)),
      generation(generation_),
      hostname(std::move(hostname_)),
      port(port_),
      key_type(std::move(key_type_)),
      fingerprint(std::move(fingerprint_)),
      is_mismatch(is_mismatch_) {}

void HostKeyQuestion::answer(bool accepted) {
    {
        std::lock_guard lock(_mutex);
        if (_answered) return;
        _result = accepted;
        _answered = true;
    }
    // Notified after the lock is released, so the woken worker need not block on it again.
    _answered_cv.notify_all();
}

bool HostKeyQuestion::is_answered() const {
    std::lock_guard lock(_mutex);
    return _answered;
}

bool HostKeyQuestion::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(_mutex);
    // The predicate covers an answer given before the wait began and ignores spurious wake-ups. On
    // a timeout the flag stays unset and the result is false.
    _answered_cv.wait_for(lock, limit, [this] { return _answered; });
    return _answered && _result;
}

}  // namespace marivelt
