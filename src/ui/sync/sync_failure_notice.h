#pragma once

#include "core/sync/engine/sync_failure_series.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>

namespace marivelt {

class SyncEngine;
class TopBar;

// Shows that runs are failing: the cloud button keeps the state and its reason in its
// tooltip until a run succeeds again, and the first failure of a series gives one toast.
// Runs skipped because the service cannot be reached are a series of their own, ended
// by the next run that reaches it.
class SyncFailureNotice : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    SyncFailureNotice(SyncEngine& engine, TopBar& top_bar, QObject* parent = nullptr);

    const SyncFailureSeries& series() const { return _series; }
    const SyncFailureSeries& unreachable() const { return _unreachable; }
    void set_clock(Clock clock) { _clock = std::move(clock); }

private:
    void on_failure(const QString& reason);
    void on_success();
    void on_skipped(const QString& reason);
    void on_reached();
    // "Can't reach OneDrive since 10:42", or empty while the service answers.
    QString unreachable_text() const;
    void show_state();

    QPointer<SyncEngine> _engine;
    QPointer<TopBar> _top_bar;
    SyncFailureSeries _series;
    // Its reason is the name of the service that could not be reached.
    SyncFailureSeries _unreachable;
    Clock _clock;
};

}  // namespace marivelt
