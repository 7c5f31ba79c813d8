/*
 * Couples a run flag and an optional gate in one movable object: take() claims both or neither,
 * and end() or the destructor undoes that once.
 */
#include "core/sync/engine/run_hold.h"

#include "core/secrets/key_change_gate.h"

#include <utility>

namespace marivelt {

std::optional<RunHold> RunHold::take(bool& running, KeyChangeGate* gate, std::function<void()> on_end) {
    if (running) return std::nullopt;
    if (gate && (gate->waiting_changes() > 0 || !gate->try_enter_run())) return std::nullopt;
    running = true;
    return RunHold(running, gate, std::move(on_end));
}

RunHold::RunHold(bool& running, KeyChangeGate* gate, std::function<void()> on_end)
    : _running(&running), _gate(gate), _on_end(std::move(on_end)) {}

// Nulling the source's flag pointer makes its destructor's end() return at once, so the run stays
// held.
RunHold::RunHold(RunHold&& other) noexcept
    : _running(std::exchange(other._running, nullptr)),
      _gate(std::exchange(other._gate, nullptr)),
      _on_end(std::move(other._on_end)) {}

RunHold::~RunHold() {
    end();
}

void RunHold::end() {
    if (!_running) return;
    *std::exchange(_running, nullptr) = false;
    if (KeyChangeGate* gate = std::exchange(_gate, nullptr)) gate->leave_run();
    // _running is already null here, so a callback that calls end() again returns at once.
    if (std::function<void()> on_end = std::move(_on_end)) on_end();
}

}  // namespace marivelt
