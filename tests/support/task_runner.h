#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>

namespace marivelt::testing {

// The outcome of a task run to its end on the test's event loop: its value, or the
// text of the error it raised (with the error kept, for type checks).
template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    QString error;
    std::exception_ptr raised;
    bool done = false;
};

template <typename T>
QCoro::Task<> capture_outcome(QCoro::Task<T> task, TaskOutcome<T>* outcome) {
    try {
        T value = co_await task;
        outcome->value = std::move(value);
    } catch (const std::exception& error) {
        outcome->error = QString::fromUtf8(error.what());
        outcome->raised = std::current_exception();
    }
    outcome->done = true;
}

template <typename T>
QCoro::Task<> capture_then_quit(QCoro::Task<T> task, TaskOutcome<T>* outcome, QEventLoop* loop) {
    co_await capture_outcome(std::move(task), outcome);
    loop->quit();
}

// Runs a real event loop rather than polling with sleeps: work that hops between the
// test's thread and Qt's network thread (an upload does once per 16 KiB) would otherwise
// wait out a sleep on every hop.
template <typename T>
TaskOutcome<T> run_task(QCoro::Task<T> task, int timeout_ms = 20000) {
    TaskOutcome<T> outcome;
    QEventLoop loop;
    QCoro::Task<> runner = capture_then_quit(std::move(task), &outcome, &loop);
    if (!outcome.done) {
        QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
        loop.exec();
        // What the loop left queued, then the objects released meanwhile, as a wait that
        // polled would have handled them.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (!outcome.done) {
        // The task's frame still points at the outcome: never leave while it may resume.
        throw std::logic_error("task did not end in time");
    }
    return outcome;
}

// A void task's outcome: the value is `true` when it ended without an error.
inline QCoro::Task<bool> as_flag(QCoro::Task<> task) {
    co_await task;
    co_return true;
}

inline TaskOutcome<bool> run_task(QCoro::Task<> task, int timeout_ms = 20000) {
    return run_task<bool>(as_flag(std::move(task)), timeout_ms);
}

}  // namespace marivelt::testing
