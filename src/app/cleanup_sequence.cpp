#include "app/cleanup_sequence.h"

#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <QFuture>
#include <QPromise>
#include <QThread>

#include <qcoro/qcorofuture.h>

#include <exception>

namespace marivelt {

namespace {

const Logger cleanup_sequence_log("marivelt.app.cleanup_sequence");

}  // namespace

void CleanupSequence::add(const QString& name, Kind kind, Step step) {
    _steps.push_back({name, kind, std::move(step)});
}

void CleanupSequence::add(const QString& name, Kind kind, PlainStep step) {
    if (!step) {
        add(name, kind, Step());
        return;
    }
    // No suspension inside, so the captured callable outlives the coroutine.
    add(name, kind, Step([step = std::move(step)]() -> QCoro::Task<> {
            step();
            co_return;
        }));
}

void CleanupSequence::add_no_op(const QString& name) {
    add(name, Kind::ORDINARY, Step());
}

QStringList CleanupSequence::step_names() const {
    QStringList names;
    for (const Entry& entry : _steps) names << entry.name;
    return names;
}

QCoro::Task<> CleanupSequence::run() {
    // A copy: the steps stay alive even if the owner goes away while one is awaited.
    const std::vector<Entry> steps = _steps;
    std::exception_ptr failure;
    for (const Entry& entry : steps) {
        if (entry.kind == Kind::ORDINARY && failure) continue;
        if (!entry.step) {
            cleanup_sequence_log.debug("Clean-up step %s: nothing to do in this build", entry.name);
            continue;
        }
        try {
            co_await entry.step();
        } catch (const std::exception& error) {
            cleanup_sequence_log.warning("Clean-up step %s failed: %s", entry.name, QString::fromUtf8(error.what()));
            if (entry.kind != Kind::TOLERANT && !failure) failure = std::current_exception();
        } catch (...) {
            cleanup_sequence_log.warning("Clean-up step %s failed: unknown error", entry.name);
            if (entry.kind != Kind::TOLERANT && !failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> CleanupSequence::wait_for_workers(WorkerPool& workers) {
    if (workers.wait_for_done(0)) co_return;
    // The pool tells no one when its last job ends: a thread of its own blocks until then. It
    // is not one of the pool's, which would wait for itself.
    QPromise<void> ended;
    QFuture<void> end = ended.future();
    ended.start();
    QThread* waiter = QThread::create([&workers, ended = std::move(ended)]() mutable {
        workers.wait_for_done();
        ended.finish();
    });
    waiter->setObjectName(QStringLiteral("marivelt-worker-wait"));
    QObject::connect(waiter, &QThread::finished, waiter, &QObject::deleteLater);
    waiter->start();
    co_await end;
}

}  // namespace marivelt
