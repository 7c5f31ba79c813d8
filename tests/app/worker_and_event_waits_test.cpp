/*
 * Checks how coroutine waits end: by a watched signal, a watched event or a passed deadline, and,
 * for a worker pool, by its last job finishing. Each test starts a small coroutine that writes its
 * result into a local of the test. That local is read once right after the start, to see whether
 * the coroutine suspended, and in most cases again after the event loop has run. The long limits
 * only keep a broken wait from hanging the run.
 */
#include "app/cleanup_sequence.h"
#include "app/deadline_wait.h"
#include "utils/async_task.h"
#include "utils/worker_pool.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace marivelt {
namespace {

using namespace std::chrono_literals;

// Far enough that a wait ending before it was woken, not timed out.
constexpr auto FAR_DEADLINE = 120s;

// The outcome stays empty while the wait is suspended, so has_value tells a resumed wait from a
// pending one. The wait and the outcome are used after the suspension, so both must outlive the
// coroutine.
QCoro::Task<> await_next(DeadlineWait& wait, std::optional<bool>* outcome) {
    QCoro::Task<bool> waiting = wait.next();
    *outcome = co_await std::move(waiting);
}

TEST(DeadlineWait, AWatchedSignalEndsTheWaitFromTheEventLoopNotFromInsideTheSender) {
    QTimer sender;
    DeadlineWait wait(std::chrono::steady_clock::now() + FAR_DEADLINE);
    // setObjectName emits this signal synchronously, and only when the name differs, which makes
    // it a handy trigger for telling a direct resume from one through the event loop.
    wait.wake_on(&sender, &QTimer::objectNameChanged);
    std::optional<bool> outcome;
    start_task(await_next(wait, &outcome));
    ASSERT_FALSE(outcome);
    sender.setObjectName(QStringLiteral("changed"));
    EXPECT_FALSE(outcome) << "resumed inside the sender's emission";
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000)) << "the signal did not wake the wait";
    // True means the wait ended with the deadline still ahead; a wait refused because the deadline
    // has passed gives false.
    EXPECT_TRUE(*outcome);
    EXPECT_FALSE(wait.expired());
}

TEST(DeadlineWait, AWatchedEventEndsTheWait) {
    QPushButton button;
    // Disabled first, because enabling a button that is already enabled sends no EnabledChange
    // event.
    button.setEnabled(false);
    DeadlineWait wait(std::chrono::steady_clock::now() + FAR_DEADLINE);
    wait.wake_on_event(&button, QEvent::EnabledChange);
    std::optional<bool> outcome;
    start_task(await_next(wait, &outcome));
    button.setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000)) << "the event did not wake the wait";
    EXPECT_TRUE(*outcome);
}

TEST(DeadlineWait, ThePassedDeadlineEndsTheWaitAndTheNextOneAtOnce) {
    DeadlineWait wait(std::chrono::steady_clock::now() + 50ms);
    std::optional<bool> outcome;
    start_task(await_next(wait, &outcome));
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000)) << "the deadline did not end the wait";
    // Woken by the deadline: the caller looks again and finds it passed.
    EXPECT_TRUE(wait.expired());
    // Emptied so that the value read next can only come from the second wait, which must finish
    // inside start_task without the event loop.
    outcome.reset();
    start_task(await_next(wait, &outcome));
    ASSERT_TRUE(outcome.has_value()) << "a wait past the deadline was not refused at once";
    EXPECT_FALSE(*outcome);
}

QCoro::Task<> wait_then_mark(WorkerPool& workers, bool* done) {
    QCoro::Task<> waiting = CleanupSequence::wait_for_workers(workers);
    co_await std::move(waiting);
    *done = true;
}

// A job waits for an answer the GUI thread gives: the wait for the pool must leave the
// event loop running, or neither ends.
TEST(WaitForWorkers, TheEventLoopRunsWhileAJobWaitsForTheGuiThread) {
    WorkerPool workers;
    std::atomic_bool answered = false;
    std::atomic_bool job_started = false;
    std::atomic_bool job_saw_answer = false;
    start_task(workers.run([&] {
        job_started = true;
        // Bounded, so that a wait holding the event loop fails the test instead of hanging it.
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (!answered && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
        // Tells the two ways out of the loop apart: an answer gives true, giving up after 30 s
        // gives false.
        job_saw_answer = answered.load();
    }));
    // The job must be running before the pool is waited for; otherwise the pool could look idle
    // and the wait would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return job_started.load(); }, 30000));
    bool done = false;
    // A zero timer fires only when the event loop next turns, so the job is still held when done
    // is checked below.
    QTimer::singleShot(0, [&] { answered = true; });
    start_task(wait_then_mark(workers, &done));
    EXPECT_FALSE(done) << "the pool was still busy";
    // Longer than the job's own 30 s limit, so the job, which refers to this test's locals, can
    // end by itself first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000)) << "the wait for the pool never ended";
    EXPECT_TRUE(job_saw_answer) << "the event loop stood still while the wait went on";
    EXPECT_EQ(workers.thread_pool().activeThreadCount(), 0);
}

TEST(WaitForWorkers, AnIdlePoolEndsTheWaitAtOnce) {
    WorkerPool workers;
    bool done = false;
    start_task(wait_then_mark(workers, &done));
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace marivelt
