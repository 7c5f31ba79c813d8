#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace marivelt {

// One host-key question handed from a connecting worker to the GUI thread. The first
// answer wins; the worker may stop waiting before the GUI answers, so both sides share
// the question until both are done with it.
class HostKeyQuestion {
public:
    HostKeyQuestion(QString tab_id, std::uint64_t generation, QString hostname, int port, QString key_type,
                    QString fingerprint, bool is_mismatch);

    const QString tab_id;
    const std::uint64_t generation;  // which connection of the tab asked
    const QString hostname;
    const int port;
    const QString key_type;
    const QString fingerprint;
    const bool is_mismatch;

    // GUI thread. Sets the result before waking the worker; later answers are ignored.
    void answer(bool accepted);
    bool is_answered() const;
    // Worker thread: the answer, or false when none came within `limit`.
    bool wait(std::chrono::milliseconds limit);

private:
    mutable std::mutex _mutex;
    std::condition_variable _answered_cv;
    bool _answered = false;
    bool _result = false;
};

}  // namespace marivelt
