#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define MARIVELT_TSAN_RELEASE(address) __tsan_release(address)
#define MARIVELT_TSAN_ACQUIRE(address) __tsan_acquire(address)
#else
#define MARIVELT_TSAN_RELEASE(address) ((void)(address))
#define MARIVELT_TSAN_ACQUIRE(address) ((void)(address))
#endif

namespace marivelt {

// The application's own pool for blocking work (SSH connects, SFTP calls, key
// derivations). A coroutine awaits `run(...)` on the GUI thread, the callable runs on
// a pool thread, and the coroutine resumes on the GUI thread with the result, or with
// the callable's exception rethrown. The global QThreadPool is never used, so long
// blocking calls cannot starve Qt's own users of it.
//
// A coroutine that resumes must not touch an object that may have been destroyed
// meanwhile: hold it through a QPointer and check it after every co_await.
class WorkerPool {
public:
    explicit WorkerPool(int max_threads = 16);
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    QThreadPool& thread_pool() { return _pool; }

    // Waits until every queued job has ended; used by the clean-up before exit.
    bool wait_for_done(int msecs = -1);

    template <typename F>
    auto run(F work) -> QCoro::Task<std::invoke_result_t<F>> {
        using Result = std::invoke_result_t<F>;
        struct Outcome {
            std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
            std::exception_ptr error;
        };
        auto outcome = std::make_shared<Outcome>();
        QFuture<void> future = QtConcurrent::run(&_pool, [outcome, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                } else {
                    outcome->value.emplace(work());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            // Qt's future and event queue order the job before the resumption, but the
            // thread sanitizer cannot see into them; tell it so it checks our own locking.
            MARIVELT_TSAN_RELEASE(outcome.get());
        });
        co_await future;
        MARIVELT_TSAN_ACQUIRE(outcome.get());
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<Result>) {
            co_return std::move(*outcome->value);
        }
    }

private:
    QThreadPool _pool;
};

}  // namespace marivelt
