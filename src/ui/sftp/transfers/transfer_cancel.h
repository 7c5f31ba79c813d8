#pragma once

#include <atomic>

namespace marivelt {

// The user's cancel of one transfer against the transfer's step that cannot be undone (the new
// file put in place): whichever comes first shuts out the other, so a row never reads
// "Cancelled" for a file that has landed. Shared with the worker thread.
class TransferCancel {
public:
    // The user's cancel; false when the transfer is already past its last step.
    bool request() { return settle(cancelled); }
    bool requested() const { return _state.load() == cancelled; }
    // The transfer's last step begins; false when the user cancelled first.
    bool commit() { return settle(committed); }

private:
    enum State : int { open, cancelled, committed };

    bool settle(State wanted) {
        int seen = open;
        return _state.compare_exchange_strong(seen, wanted) || seen == wanted;
    }

    std::atomic<int> _state{open};
};

}  // namespace marivelt
