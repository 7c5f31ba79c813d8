/*
 * Checks a server key against the known hosts and, unless it matches, blocks the calling worker
 * until the question is answered or the time runs out. The lock covers the check, the registration
 * and the handing over of a question, but not the wait. Shutting closes the gate under that same
 * lock and then rejects what was registered, so a question is either refused at the gate or found
 * in the list.
 */
#include "ui/connections/sessions/host_key_decision.h"

#include "core/records/known_hosts.h"
#include "ui/connections/sessions/host_key_question.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger host_key_decision_log("marivelt.ui.connections.host_key_decision");

}  // namespace

HostKeyDecision::HostKeyDecision(KnownHostsManager& known_hosts, Ask ask)
    : _known_hosts(known_hosts), _ask(std::move(ask)) {}

bool HostKeyDecision::decide(const QString& tab_id, std::uint64_t generation, const QString& hostname, int port,
                             const QString& key_type, const QString& fingerprint) {
    std::shared_ptr<HostKeyQuestion> question;
    {
        std::lock_guard lock(_mutex);
        if (!_open) return false;
        HostKeyStatus status;
        try {
            status = _known_hosts.verify_host_key(hostname, port, key_type, fingerprint);
        } catch (const std::exception& failure) {
            host_key_decision_log.exception(failure, "Cannot read the trusted host keys for %s:%d", hostname, port);
            return false;
        }
        if (status == HostKeyStatus::MATCH) return true;
        question = std::make_shared<HostKeyQuestion>(tab_id, generation, hostname, port, key_type, fingerprint,
                                                     status == HostKeyStatus::MISMATCH);
        // The list holds weak references, so questions both sides have dropped are swept out here
        // before it grows.
        std::erase_if(_asked, [](const std::weak_ptr<HostKeyQuestion>& asked) { return asked.expired(); });
        _asked.push_back(question);
        _ask(question);
    }
    // Waiting happens outside the lock; otherwise shut() could not get in to reject this very
    // question.
    const bool accepted = question->wait(std::chrono::milliseconds(_timeout_ms.load()));
    if (!question->is_answered())
        host_key_decision_log.warning("No answer on the host key of %s:%d in time: rejected", hostname, port);
    return accepted;
}

void HostKeyDecision::shut() {
    std::vector<std::weak_ptr<HostKeyQuestion>> asked;
    {
        std::lock_guard lock(_mutex);
        _open = false;
        asked.swap(_asked);
    }
    for (const auto& weak : asked) {
        if (auto question = weak.lock()) question->answer(false);
    }
}

}  // namespace marivelt
