#include "ui/settings/pending_work.h"

namespace marivelt {

PendingWork::Hold& PendingWork::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        drop();
        _state = std::move(other._state);
    }
    return *this;
}

void PendingWork::Hold::drop() {
    const std::shared_ptr<State> state = std::move(_state);
    if (!state) return;
    if (--state->count == 0 && state->on_idle) {
        // A copy: the callback may release the owner of the count.
        const std::function<void()> callback = state->on_idle;
        callback();
    }
}

PendingWork::Hold PendingWork::hold() const {
    ++_state->count;
    return Hold(_state);
}

}  // namespace marivelt
