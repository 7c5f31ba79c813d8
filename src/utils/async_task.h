#pragma once

#include "utils/logger.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <utility>

namespace marivelt {

// Starts a task from a slot without waiting for it. Whatever the task throws ends
// here: it is given to on_error (the UI edge shows it) or logged, and never reaches
// the Qt event loop.
inline QCoro::Task<> start_task(QCoro::Task<> task, std::function<void(const std::exception&)> on_error = {}) {
    try {
        co_await std::move(task);
    } catch (const std::exception& failure) {
        if (on_error) {
            on_error(failure);
        } else {
            Logger("marivelt.utils.async_task").exception(failure, "Unhandled error in a background task");
        }
    } catch (...) {
        Logger("marivelt.utils.async_task").error("Unhandled non-standard error in a background task");
    }
}

}  // namespace marivelt
