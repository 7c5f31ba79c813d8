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
class SyncFailureNotice : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    SyncFailureNotice(SyncEngine& engine, TopBar& top_bar, QObject* parent = nullptr);

    const SyncFailureSeries& series() const { return _series; }
    void set_clock(Clock clock) { _clock = std::move(clock); }

private:
    void on_failure(const QString& reason);
    void on_success();
    void show_state();

    QPointer<TopBar> _top_bar;
    SyncFailureSeries _series;
    Clock _clock;
};

}  // namespace marivelt
