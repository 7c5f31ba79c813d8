#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace marivelt {

class WorkerPool;

// The ordered steps the quit flow awaits before the application ends. A failing
// ordinary step skips the ordinary steps after it; a tolerant step's failure is only
// logged; final steps (locking the secrets, closing the database) run whatever came
// before. The first failure of an ordinary or final step is rethrown at the end.
class CleanupSequence {
public:
    using Step = std::function<QCoro::Task<>()>;
    using PlainStep = std::function<void()>;

    enum class Kind { ORDINARY, TOLERANT, FINAL };

    void add(const QString& name, Kind kind, Step step);
    void add(const QString& name, Kind kind, PlainStep step);
    // A step for a subsystem that has nothing to shut down in this build.
    void add_no_op(const QString& name);

    QStringList step_names() const;

    QCoro::Task<> run();

    // Resumes once every job of `workers` has ended. The event loop runs meanwhile, since a
    // job may be waiting for an answer from the user.
    static QCoro::Task<> wait_for_workers(WorkerPool& workers);

private:
    struct Entry {
        QString name;
        Kind kind;
        Step step;
    };
    std::vector<Entry> _steps;
};

}  // namespace marivelt
