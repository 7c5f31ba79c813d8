#pragma once

#include "utils/worker_pool.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace marivelt::test {

// Holds every thread of a worker pool until released, so that a job started meanwhile
// waits in the queue and the coroutine awaiting it stays suspended: a test can then look
// at the state before the job's result comes, however fast the job itself would be.
class WorkerGate {
public:
    explicit WorkerGate(WorkerPool& workers)
        : _pool(workers.thread_pool()), _held(_pool.maxThreadCount()), _open(std::make_shared<QSemaphore>()) {
        // The pool runs its queue in order: jobs started after these wait for a free thread.
        for (int i = 0; i < _held; ++i) _pool.start([open = _open] { open->acquire(); });
    }
    ~WorkerGate() { release(); }
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    void release() {
        if (_held == 0) return;
        _open->release(_held);
        _held = 0;
    }

private:
    QThreadPool& _pool;
    int _held;
    std::shared_ptr<QSemaphore> _open;
};

}  // namespace marivelt::test
