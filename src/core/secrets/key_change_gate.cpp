/*
 * Counts runs and flags a change under one mutex: runs may overlap, but a change excludes runs and
 * other changes, and whatever ends wakes the waiting changes.
 */
#include "core/secrets/key_change_gate.h"

namespace marivelt {

bool KeyChangeGate::try_enter_run() {
    const std::lock_guard held(_mutex);
    if (_changing) return false;
    ++_runs;
    return true;
}

void KeyChangeGate::leave_run() {
    {
        const std::lock_guard held(_mutex);
        if (_runs > 0) --_runs;
    }
    _runs_left.notify_all();
}

bool KeyChangeGate::begin_key_change(std::chrono::milliseconds timeout) {
    std::unique_lock held(_mutex);
    ++_waiting;
    // One change at a time: a second waits for the first as for a run.
    const bool free = _runs_left.wait_for(held, timeout, [this] { return _runs == 0 && !_changing; });
    --_waiting;
    // Set under the same lock as the check, so no run enters in between. After a timeout the flag
    // may belong to another change, so only a successful caller may call end_key_change.
    if (free) _changing = true;
    return free;
}

void KeyChangeGate::end_key_change() {
    {
        const std::lock_guard held(_mutex);
        _changing = false;
    }
    _runs_left.notify_all();
}

int KeyChangeGate::waiting_changes() const {
    const std::lock_guard held(_mutex);
    return _waiting;
}

}  // namespace marivelt
