/*
 * Forwards the calls made around a restore to the sync engine, reads the timer settings from the
 * configuration at each resume and translates the engine's push result into the interface's own
 * type. Both services are held by reference and must outlive the link.
 */
#include "app/engine_restore_link.h"

#include "base/config.h"
#include "core/sync/engine/sync_engine.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace marivelt {

namespace {

constexpr std::chrono::milliseconds IDLE_POLL_INTERVAL(50);

}  // namespace

EngineRestoreLink::EngineRestoreLink(SyncEngine& engine, const ConfigManager& config)
    : _engine(engine), _config(config) {}

bool EngineRestoreLink::is_signed_in() const {
    const CloudProviderPtr provider = _engine.provider();
    return provider && provider->is_authenticated();
}

void EngineRestoreLink::stop_auto_sync() {
    _engine.stop_auto_sync();
}

void EngineRestoreLink::resume_auto_sync() {
    // Does not bring back an earlier state: the timer starts only when the provider is signed in
    // and the setting is on at this moment.
    if (!is_signed_in() || !_config.get_bool("sync.auto_sync", false)) return;
    _engine.start_auto_sync(_config.get_int("sync.interval_minutes", 5));
}

// Checks again every 50 ms with the event loop running in between; an idle engine ends the wait
// without a sleep.
QCoro::Task<> EngineRestoreLink::wait_for_idle() {
    while (_engine.is_running()) co_await QCoro::sleepFor(IDLE_POLL_INTERVAL);
}

QCoro::Task<RestoreSyncLink::PushOutcome> EngineRestoreLink::force_push() {
    const SyncEngine::ForcePushOutcome outcome = co_await _engine.force_push();
    PushOutcome result;
    switch (outcome.kind) {
        case SyncEngine::ForcePushOutcome::Kind::PUSHED:
            result.kind = PushOutcome::Kind::PUSHED;
            break;
        case SyncEngine::ForcePushOutcome::Kind::SKIPPED:
            result.kind = PushOutcome::Kind::SKIPPED;
            break;
        case SyncEngine::ForcePushOutcome::Kind::FAILED:
            result.kind = PushOutcome::Kind::FAILED;
            break;
    }
    result.reason = outcome.reason;
    co_return result;
}

}  // namespace marivelt
