#include "app/cloud_sync_lifecycle.h"

#include "app/deadline_wait.h"
#include "base/config.h"
#include "core/secrets/credential_store.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/signin/provider_settings.h"
#include "core/sync/signin/sync_proxy_setting.h"
#include "core/sync/signin/sync_token_store.h"
#include "ui/settings/sync_settings.h"
#include "ui/sync/finishing_sync_notice.h"
#include "utils/async_task.h"
#include "utils/errors.h"
#include "utils/log_excerpt.h"
#include "utils/logger.h"

#include <exception>
#include <memory>

namespace marivelt {

namespace {

const Logger cloud_sync_lifecycle_log("main");

// How long the quit lets sync runs finish (the one under way and the sync on close
// together) before it stops them, and how long a stopped run has to reach its next step.
// A stalled network would otherwise hold an invisible process for a minute or more.
constexpr std::chrono::seconds SYNC_CLOSE_BOUND{8};
constexpr std::chrono::milliseconds SYNC_STOP_BOUND{2000};

}  // namespace

CloudSyncLifecycle::CloudSyncLifecycle(ConfigManager& config, CredentialStore& credentials, SyncTokenStore& tokens,
                                       SyncEngine& engine, const ProviderSettings& providers)
    : _config(config), _credentials(credentials), _tokens(tokens), _engine(engine), _providers(providers) {}

CloudSyncLifecycle::~CloudSyncLifecycle() = default;

bool CloudSyncLifecycle::restore() {
    const QString name = _config.get_string("sync.provider", QStringLiteral("None"));
    if (name.isEmpty() || name == QLatin1String("None") || !_credentials.is_unlocked()) return false;
    const std::optional<ProviderTokens> tokens = _tokens.load_tokens(name);
    if (!tokens) return false;
    try {
        const CloudProviderPtr provider =
            create_provider(name, SyncProxySetting(_config, &_credentials).in_use(), _providers);
        provider->set_tokens(tokens->access, tokens->refresh);
        if (!provider->is_authenticated()) {
            cloud_sync_lifecycle_log.info("Saved tokens expired for %s", log_excerpt(name));
            throw StateError("the saved sign-in no longer holds");
        }
        _engine.set_provider(provider);
        _engine.set_token_save_callback([store = &_tokens, name](const QString& access, const QString& refresh) {
            store->save_tokens(name, access, refresh);
        });
        if (_config.get_bool("sync.auto_sync", false))
            _engine.start_auto_sync(_config.get_int("sync.interval_minutes", 5));
        cloud_sync_lifecycle_log.info("Cloud sync restored for %s", log_excerpt(name));
        return _config.get_bool("sync.sync_on_start", false);
    } catch (const std::exception& failure) {
        _engine.set_provider(nullptr);
        cloud_sync_lifecycle_log.warning("Could not restore cloud sync provider: %s", error_text(failure));
        return false;
    }
}

bool CloudSyncLifecycle::is_connected() const {
    const CloudProviderPtr provider = _engine.provider();
    return provider && provider->is_authenticated();
}

bool CloudSyncLifecycle::wants_sync_on_close() const {
    return _config.get_bool("sync.sync_on_close", false) && is_connected() && !_engine.is_running();
}

void CloudSyncLifecycle::begin_quit() {
    // A tick while the quit waits would start a run it then waits for.
    _engine.stop_auto_sync();
    _quit_deadline = std::chrono::steady_clock::now() + SYNC_CLOSE_BOUND;
}

QCoro::Task<> CloudSyncLifecycle::end_running_sync() {
    if (!_engine.is_running()) co_return;
    show_finishing_sync();
    QCoro::Task<> waiting = wait_for_run_end();
    co_await std::move(waiting);
    if (_engine.is_running())
        cloud_sync_lifecycle_log.warning("The sync run did not end within %d s; it is stopped",
                                         static_cast<int>(SYNC_CLOSE_BOUND.count()));
}

QCoro::Task<> CloudSyncLifecycle::sync_on_close() {
    // Told to quit at once: the next start's run takes what this one would have sent.
    if (quit_now_requested()) co_return;
    if (wants_sync_on_close()) show_finishing_sync();
    if (!_config.get_bool("sync.sync_on_close", false) || !is_connected()) co_return;
    // The clean-up has let a run under way finish already; one still going past its bound
    // is stopped, and a second one would be refused.
    if (_engine.is_running()) {
        cloud_sync_lifecycle_log.info("Sync on close skipped: a sync run is still going");
        co_return;
    }
    // Shared with the run's task, which may outlive this wait.
    auto failure = std::make_shared<QString>();
    const QMetaObject::Connection errors =
        QObject::connect(&_engine, &SyncEngine::sync_error, [failure](const QString& message) { *failure = message; });
    start_task(_engine.sync(), [failure](const std::exception& error) { *failure = error_text(error); });
    // A stalled network must not hold the quit for the minutes its requests may take.
    QCoro::Task<> waiting = wait_for_run_end();
    co_await std::move(waiting);
    QObject::disconnect(errors);
    if (_engine.is_running()) {
        cloud_sync_lifecycle_log.warning("Sync on close did not finish in time; the next sync takes what it did not");
    } else if (!failure->isEmpty()) {
        cloud_sync_lifecycle_log.warning("Sync on close failed: %s", *failure);
    }
}

QCoro::Task<> CloudSyncLifecycle::shut_down() {
    QCoro::Task<> shutting = _engine.shutdown();
    co_await std::move(shutting);
    // A run cut short ends at its next step, before the database closes.
    QCoro::Task<bool> stopping = _engine.wait_for_run(SYNC_STOP_BOUND);
    if (!co_await std::move(stopping))
        cloud_sync_lifecycle_log.warning("The sync run did not stop within %d s",
                                         static_cast<int>(SYNC_STOP_BOUND.count() / 1000));
    if (_finishing_sync) _finishing_sync->hide();
}

void CloudSyncLifecycle::bring_up_finishing_sync() {
    if (_finishing_sync && _engine.is_running()) _finishing_sync->bring_up();
}

void CloudSyncLifecycle::show_finishing_sync() {
    if (!_finishing_sync) _finishing_sync = std::make_unique<FinishingSyncNotice>();
    _finishing_sync->bring_up();
}

bool CloudSyncLifecycle::quit_now_requested() const {
    return _finishing_sync && _finishing_sync->quit_now_requested();
}

QCoro::Task<> CloudSyncLifecycle::wait_for_run_end() {
    DeadlineWait wait(_quit_deadline);
    wait.wake_on(&_engine, &SyncEngine::run_ended);
    wait.wake_on(_finishing_sync.get(), &FinishingSyncNotice::quit_now);
    while (_engine.is_running() && !quit_now_requested()) {
        QCoro::Task<bool> waiting = wait.next();
        if (!co_await std::move(waiting)) break;
    }
}

}  // namespace marivelt
