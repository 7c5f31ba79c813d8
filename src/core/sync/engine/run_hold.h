#pragma once

#include <functional>
#include <optional>

namespace marivelt {

class KeyChangeGate;

// A run's hold on the engine: its run flag and the key change gate, from take() to end()
// or the hold's destruction, whichever comes first. Every way out of a run lets go of
// both, so no password change waits on a run that has already ended.
class RunHold {
public:
    // None while a run holds `running`, or a key change is under way or waits for the
    // gate: a change waiting is not kept behind runs that start after it. `on_end` runs
    // once, after both are let go.
    static std::optional<RunHold> take(bool& running, KeyChangeGate* gate, std::function<void()> on_end);

    RunHold(RunHold&& other) noexcept;
    RunHold& operator=(RunHold&&) = delete;
    RunHold(const RunHold&) = delete;
    RunHold& operator=(const RunHold&) = delete;
    ~RunHold();

    // Lets go; a second call does nothing.
    void end();

private:
    RunHold(bool& running, KeyChangeGate* gate, std::function<void()> on_end);

    bool* _running;
    KeyChangeGate* _gate;
    std::function<void()> _on_end;
};

}  // namespace marivelt
