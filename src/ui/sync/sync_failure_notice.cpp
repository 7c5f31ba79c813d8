/*
 * Keeps two failure series fed by the engine's signals, one for runs that failed and one for runs
 * skipped as offline, and shows the result on the top bar. on_failure and on_skipped add to a
 * series, on_success and on_reached end one, and each of them then calls show_state. A toast goes
 * out only when fail() reports the first failure of a series.
 */
#include "ui/sync/sync_failure_notice.h"

#include "core/sync/engine/sync_engine.h"
#include "ui/top_bar.h"
#include "ui/widgets/toast.h"

namespace marivelt {

namespace {

// A run ended by the program closing failed nothing.
bool is_stop(const QString& reason) {
    // The stop is known only by this prefix, so the wording has to stay in step with the text sent
    // with sync_error.
    return reason.startsWith(QLatin1String("Sync stopped:"));
}

}  // namespace

SyncFailureNotice::SyncFailureNotice(SyncEngine& engine, TopBar& top_bar, QObject* parent)
    : QObject(parent), _engine(&engine), _top_bar(&top_bar), _clock([] { return QDateTime::currentDateTime(); }) {
    connect(&engine, &SyncEngine::sync_error, this, &SyncFailureNotice::on_failure);
    connect(&engine, &SyncEngine::sync_completed, this, &SyncFailureNotice::on_success);
    connect(&engine, &SyncEngine::sync_skipped, this, &SyncFailureNotice::on_skipped);
    // A run starts only after the service answered its probe.
    connect(&engine, &SyncEngine::sync_started, this, &SyncFailureNotice::on_reached);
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

void SyncFailureNotice::on_skipped(const QString& reason) {
    // Other reasons for a skip say nothing about reaching the service and leave the state alone.
    if (reason != QLatin1String("offline")) return;
    // The engine may be gone or have no provider; a general name then stands in.
    const CloudProviderPtr provider = _engine ? _engine->provider() : nullptr;
    const QString service = provider ? provider->provider_name() : QStringLiteral("the cloud service");
    const bool first = _unreachable.fail(service, _clock());
    show_state();
    if (first) ToastManager::instance().show_toast(unreachable_text(), QStringLiteral("warning"), 6000);
}

// Ends only the unreachable series: a run that starts has not succeeded yet, so an earlier failure
// shows on the bar again until on_success.
void SyncFailureNotice::on_reached() {
    if (!_unreachable.failing()) return;
    _unreachable.succeed();
    show_state();
}

QString SyncFailureNotice::unreachable_text() const {
    if (!_unreachable.failing()) return {};
    return QStringLiteral("Can't reach %1 since %2").arg(_unreachable.reason(), _unreachable.since_text(_clock()));
}

void SyncFailureNotice::show_state() {
    if (!_top_bar) return;
    // Not reaching the service is the newer news: a failure before it is from a run that did.
    _top_bar->set_cloud_failing(_unreachable.failing() ? unreachable_text() : _series.description(_clock()));
}

}  // namespace marivelt
