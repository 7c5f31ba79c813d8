#pragma once

#include "core/sync/engine/payload_cycle.h"
#include "core/sync/payloads/sync_entity.h"
#include "core/sync/payloads/sync_stats.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace marivelt {

// One run's payload cycles. Every payload looks at once whether it has anything to do
// (a look only reads; one that an earlier payload's apply made stale is taken again in
// its turn), then the cycles run in order, and each cycle's upload goes on beside the
// next cycles.
class PayloadRound {
public:
    using StopCheck = std::function<void()>;  // raises when the run has to end

    PayloadRound(PayloadCycle& cycle, const std::vector<SyncPayloadSpec>& payloads, StopCheck check_not_stopped)
        : _cycle(cycle), _payloads(payloads), _check_not_stopped(std::move(check_not_stopped)) {}

    // The cycles, in order. When one fails, everything started ends before it raises.
    QCoro::Task<SyncStats> cycle_all();
    // Awaits every upload the cycles left running, whatever each does; then raises the
    // first failure. Each one holds its cycle's data: a run awaits them however it ends.
    QCoro::Task<> finish_uploads();

private:
    PayloadCycle& _cycle;
    const std::vector<SyncPayloadSpec>& _payloads;
    StopCheck _check_not_stopped;
    std::vector<QCoro::Task<>> _uploads;
};

}  // namespace marivelt
