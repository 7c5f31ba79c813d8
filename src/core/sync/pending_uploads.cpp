/*
 * Collects upload tasks and awaits them in the order added, holding back the first exception until
 * the last one has ended.
 */
#include "core/sync/pending_uploads.h"

#include <exception>
#include <utility>

namespace marivelt {

void PendingUploads::add(QCoro::Task<> upload) {
    _uploads.push_back(std::move(upload));
}

QCoro::Task<> PendingUploads::finish() {
    // Moved out first, so an upload added during an await cannot disturb this loop.
    std::vector<QCoro::Task<>> uploads = std::move(_uploads);
    _uploads.clear();
    std::exception_ptr failure;
    for (QCoro::Task<>& upload : uploads) {
        try {
            co_await std::move(upload);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace marivelt
