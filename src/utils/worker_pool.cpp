/*
 * Sizes and names the pool, and blocks its destruction until the jobs have ended.
 */
#include "utils/worker_pool.h"

namespace marivelt {

WorkerPool::WorkerPool(int max_threads) {
    // Sixteen is the floor: 4 becomes 16, 32 stays 32.
    _pool.setMaxThreadCount(max_threads < 16 ? 16 : max_threads);
    _pool.setObjectName("marivelt-workers");
}

WorkerPool::~WorkerPool() {
    _pool.waitForDone();
}

bool WorkerPool::wait_for_done(int msecs) {
    return _pool.waitForDone(msecs);
}

}  // namespace marivelt
