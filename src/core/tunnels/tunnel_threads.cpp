/*
 * Runs named threads and waits for them up to a deadline, detaching those that are late. Each
 * thread holds the shared list state itself, so one that outlives the group can still lock the
 * mutex and report its end. Starting a thread first clears away those that have ended.
 */
#include "core/tunnels/tunnel_threads.h"

#include <pthread.h>

#include <vector>

namespace marivelt {

TunnelThreadGroup::TunnelThreadGroup() : _shared(std::make_shared<Shared>()) {}

TunnelThreadGroup::~TunnelThreadGroup() {
    // The last holder of the context may be one of these threads on its way out.
    std::lock_guard lock(_shared->mutex);
    // Destroying a joinable std::thread would terminate the program, so each is detached.
    for (auto& entry : _shared->entries) {
        if (entry->thread.joinable()) entry->thread.detach();
    }
    _shared->entries.clear();
}

void TunnelThreadGroup::start(const std::string& name, std::function<void()> body) {
    reap();
    auto entry = std::make_shared<Entry>();
    std::lock_guard lock(_shared->mutex);
    // Under the lock, so the thread cannot report its end before it is listed.
    entry->thread = std::thread([shared = _shared, entry, name, body = std::move(body)]() mutable {
        // Linux takes at most 15 characters plus the terminator and refuses a longer name.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        body();
        body = nullptr;  // drops the context before the end is reported
        {
            std::lock_guard lock(shared->mutex);
            entry->done = true;
        }
        shared->finished.notify_all();
    });
    _shared->entries.push_back(std::move(entry));
}

void TunnelThreadGroup::reap() {
    // Ended threads are moved out under the lock and joined after it is released, so others can
    // report their end meanwhile.
    std::vector<std::shared_ptr<Entry>> ended;
    {
        std::lock_guard lock(_shared->mutex);
        for (auto it = _shared->entries.begin(); it != _shared->entries.end();) {
            if ((*it)->done) {
                ended.push_back(std::move(*it));
                it = _shared->entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : ended) {
        if (entry->thread.get_id() == std::this_thread::get_id()) {
            entry->thread.detach();
        } else if (entry->thread.joinable()) {
            entry->thread.join();
        }
    }
}

bool TunnelThreadGroup::join_until(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::unique_lock lock(_shared->mutex);
        const auto self = std::this_thread::get_id();
        // The calling thread is left out, or it would wait for its own end until the deadline. An
        // empty list returns at once.
        _shared->finished.wait_until(lock, deadline, [&] {
            for (const auto& entry : _shared->entries) {
                if (!entry->done && entry->thread.get_id() != self) return false;
            }
            return true;
        });
        // The list is emptied even of late threads, so live_count no longer counts them.
        entries.assign(_shared->entries.begin(), _shared->entries.end());
        _shared->entries.clear();
    }
    bool all = true;
    for (auto& entry : entries) {
        bool done;
        {
            // Read again, as a thread may have ended since the wait timed out.
            std::lock_guard lock(_shared->mutex);
            done = entry->done;
        }
        if (!entry->thread.joinable()) continue;
        if (done && entry->thread.get_id() != std::this_thread::get_id()) {
            entry->thread.join();
        } else {
            // With three threads and one still running at the deadline, two are joined, this one
            // is detached and the result is false. The calling thread also lands here and, not
            // being done, makes the result false too.
            entry->thread.detach();
            all = all && done;
        }
    }
    return all;
}

std::size_t TunnelThreadGroup::live_count() const {
    std::lock_guard lock(_shared->mutex);
    std::size_t count = 0;
    for (const auto& entry : _shared->entries) count += entry->done ? 0 : 1;
    return count;
}

}  // namespace marivelt
