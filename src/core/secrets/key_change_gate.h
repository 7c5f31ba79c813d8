#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace marivelt {

// Orders changes of the vault's master key (a password change, a recovery) against sync
// runs. A run holds the gate from its start to its end; a change waits until no run holds
// it and keeps new runs out while it re-keys. What a run exchanges, exports, merges and
// applies is then under one key, and a key file the change writes is found and uploaded
// by the next run. Thread-safe: runs enter on the GUI thread, changes wait on a worker.
class KeyChangeGate {
public:
    // Never waits: false while a key change is under way.
    bool try_enter_run();
    void leave_run();

    // Waits for the runs holding the gate, at most `timeout`; false when one still holds
    // it then. After true, runs stay out until end_key_change.
    bool begin_key_change(std::chrono::milliseconds timeout);
    void end_key_change();

    // How many key changes wait for a run to end.
    int waiting_changes() const;

private:
    mutable std::mutex _mutex;
    std::condition_variable _runs_left;
    int _runs = 0;
    int _waiting = 0;
    bool _changing = false;
};

}  // namespace marivelt
