#pragma once

#include <QObject>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <utility>

namespace marivelt {

// A first-come first-served lock for coroutines on the GUI thread. release() hands the
// lock straight to the oldest waiter; a waiter whose coroutine is destroyed while it
// waits leaves the queue.
class AsyncLock {
public:
    class Awaiter {
    public:
        explicit Awaiter(AsyncLock& lock) : _lock(lock) {}
        // Moved only before it is awaited, while no coroutine is queued on it.
        Awaiter(Awaiter&& other) noexcept : _lock(other._lock), _handle(std::exchange(other._handle, {})) {}
        Awaiter(const Awaiter&) = delete;
        ~Awaiter() {
            if (_handle) std::erase(_lock._waiters, this);
        }
        bool await_ready() {
            if (_lock._held) return false;
            _lock._held = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) {
            _handle = handle;
            _lock._waiters.push_back(this);
        }
        void await_resume() { _handle = {}; }

    private:
        friend class AsyncLock;
        AsyncLock& _lock;
        std::coroutine_handle<> _handle;
    };

    Awaiter acquire() { return Awaiter(*this); }

    void release() {
        if (_waiters.empty()) {
            _held = false;
            return;
        }
        Awaiter* next = _waiters.front();
        _waiters.pop_front();
        std::coroutine_handle<> handle = next->_handle;
        next->_handle = {};
        handle.resume();
    }

    bool is_held() const { return _held; }
    // The object in whose thread releases after a worker job are delivered.
    QObject* context() { return &_context; }

private:
    bool _held = false;
    std::deque<Awaiter*> _waiters;
    QObject _context;
};

}  // namespace marivelt
