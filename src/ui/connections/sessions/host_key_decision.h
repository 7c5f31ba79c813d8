#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace marivelt {

class HostKeyQuestion;
class KnownHostsManager;

// The decision on a server host key, made on the connecting worker thread: a trusted
// key passes silently, any other is put to the user through `ask` (which must hand the
// question to the GUI thread and return at once) and waited for, at most `timeout`.
// Shared between the connections page and every connection it builds; once the page
// shuts it, every question, asked or not, is a rejection.
class HostKeyDecision {
public:
    using Ask = std::function<void(std::shared_ptr<HostKeyQuestion>)>;
    static constexpr std::chrono::seconds DEFAULT_TIMEOUT{120};

    HostKeyDecision(KnownHostsManager& known_hosts, Ask ask);

    // Worker thread.
    bool decide(const QString& tab_id, std::uint64_t generation, const QString& hostname, int port,
                const QString& key_type, const QString& fingerprint);

    // GUI thread: no further questions, and every question still waiting is rejected.
    void shut();
    void set_timeout(std::chrono::milliseconds timeout) { _timeout_ms = timeout.count(); }

private:
    std::mutex _mutex;  // held while `ask` runs, so `shut` waits for an asker in progress
    bool _open = true;
    KnownHostsManager& _known_hosts;
    Ask _ask;
    std::vector<std::weak_ptr<HostKeyQuestion>> _asked;
    std::atomic<std::int64_t> _timeout_ms{std::chrono::milliseconds(DEFAULT_TIMEOUT).count()};
};

}  // namespace marivelt
