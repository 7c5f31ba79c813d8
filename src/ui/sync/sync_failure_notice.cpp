#include "ui/sync/sync_failure_notice.h"

#include "core/sync/engine/sync_engine.h"
#include "ui/top_bar.h"
#include "ui/widgets/toast.h"

namespace marivelt {

namespace {

// A run ended by the program closing failed nothing.
bool is_stop(const QString& reason) {
    return reason.startsWith(QLatin1String("Sync stopped:"));
}

}  // namespace

SyncFailureNotice::SyncFailureNotice(SyncEngine& engine, TopBar& top_bar, QObject* parent)
    : QObject(parent), _top_bar(&top_bar), _clock([] { return QDateTime::currentDateTime(); }) {
    connect(&engine, &SyncEngine::sync_error, this, &SyncFailureNotice::on_failure);
    connect(&engine, &SyncEngine::sync_completed, this, &SyncFailureNotice::on_success);
}

void SyncFailureNotice::on_failure(const QString& reason) {
    if (is_stop(reason)) return;
    const QString shown = reason.trimmed().isEmpty() ? QStringLiteral("the run failed for an unknown reason") : reason;
    const bool first = _series.fail(shown, _clock());
    show_state();
    if (first)
        ToastManager::instance().show_toast(QStringLiteral("Sync failed: %1").arg(shown), QStringLiteral("error"),
                                            6000);
}

void SyncFailureNotice::on_success() {
    if (!_series.failing()) return;
    _series.succeed();
    show_state();
}

void SyncFailureNotice::show_state() {
    if (_top_bar) _top_bar->set_cloud_failing(_series.description(_clock()));
}

}  // namespace marivelt
