#pragma once

#include <functional>
#include <memory>

namespace marivelt {

// Counts the work that settings pages started and that must still report (an archive
// being written, the upload after a restore, a manual update check), so that their
// dialog is released only afterwards. Copies share one count. GUI thread only.
class PendingWork {
    struct State {
        int count = 0;
        std::function<void()> on_idle;
    };

public:
    // Held by the work for as long as it runs; the count drops when it is destroyed.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : _state(std::move(other._state)) {}
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { drop(); }

    private:
        friend class PendingWork;
        explicit Hold(std::shared_ptr<State> state) : _state(std::move(state)) {}
        void drop();

        std::shared_ptr<State> _state;
    };

    PendingWork() : _state(std::make_shared<State>()) {}

    Hold hold() const;
    int count() const { return _state->count; }
    // Runs each time the count drops to zero; replaces an earlier callback.
    void on_idle(std::function<void()> callback) const { _state->on_idle = std::move(callback); }

private:
    std::shared_ptr<State> _state;
};

}  // namespace marivelt
