/*
 * Starts a look for each payload up front, then awaits the looks and runs the cycles one at a time
 * in list order. Uploads that cycles hand back gather in _uploads and go on until finish_uploads
 * awaits them. After a failure, the unused looks are discarded and the uploads drained before the
 * first exception is raised again.
 */
#include "core/sync/engine/payload_round.h"

#include <exception>
#include <utility>

namespace marivelt {

QCoro::Task<SyncStats> PayloadRound::cycle_all() {
    std::vector<QCoro::Task<PayloadCycle::Look>> looks;
    for (const SyncPayloadSpec& spec : _payloads) looks.push_back(_cycle.look(spec));
    SyncStats stats;
    std::exception_ptr failure;
    // Outlives the loop so the cleanup knows which look was used last: a failure at index 1 of 4
    // leaves looks 2 and 3 to discard.
    std::size_t next = 0;
    try {
        for (; next < _payloads.size(); ++next) {
            PayloadCycle::Look found = co_await std::move(looks[next]);
            QCoro::Task<PayloadCycle::Outcome> cycling = _cycle.run(_payloads[next], std::move(found));
            PayloadCycle::Outcome cycle = co_await std::move(cycling);
            stats += cycle.stats;
            if (cycle.upload) _uploads.push_back(std::move(*cycle.upload));
            // Checked after the upload is stored, so a stop raised here still finds it in
            // _uploads.
            _check_not_stopped();
        }
    } catch (...) {
        // A catch handler cannot co_await, so the cleanup waits until after it.
        failure = std::current_exception();
    }
    if (failure) {
        // The looks still running hold their payloads' data too.
        for (++next; next < looks.size(); ++next) {
            try {
                PayloadCycle::Look found = co_await std::move(looks[next]);
                QCoro::Task<> discarding = _cycle.discard(std::move(found));
                co_await std::move(discarding);
            } catch (...) {
                // The run's own failure is the one it reports.
            }
        }
        try {
            QCoro::Task<> ending = finish_uploads();
            co_await std::move(ending);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    co_return stats;
}

QCoro::Task<> PayloadRound::finish_uploads() {
    std::vector<QCoro::Task<>> uploads = std::move(_uploads);
    _uploads.clear();
    std::exception_ptr failure;
    for (QCoro::Task<>& upload : uploads) {
        try {
            co_await std::move(upload);
        } catch (...) {
            // First in list order, not in time.
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace marivelt
