#include "app/cloud_sync_lifecycle.h"

#include "base/config.h"
#include "core/secrets/credential_store.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/signin/provider_settings.h"
#include "core/sync/signin/sync_proxy_setting.h"
#include "core/sync/signin/sync_token_store.h"
#include "ui/settings/sync_settings.h"
#include "utils/async_task.h"
#include "utils/errors.h"
#include "utils/log_excerpt.h"
#include "utils/logger.h"

#include <qcoro/qcorotimer.h>

#include <exception>
#include <memory>

namespace marivelt {

namespace {

const Logger cloud_sync_lifecycle_log("main");

// Pause between two looks at the last sync while the quit waits for it.
constexpr std::chrono::milliseconds CLOSE_WAIT_POLL{20};

}  // namespace

CloudSyncLifecycle::CloudSyncLifecycle(ConfigManager& config, CredentialStore& credentials, SyncTokenStore& tokens,
                                       SyncEngine& engine, const ProviderSettings& providers)
    : _config(config), _credentials(credentials), _tokens(tokens), _engine(engine), _providers(providers) {}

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

QCoro::Task<> CloudSyncLifecycle::sync_on_close(std::chrono::steady_clock::time_point deadline,
                                                std::function<bool()> stop_waiting) {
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
    while (_engine.is_running() && std::chrono::steady_clock::now() < deadline && !(stop_waiting && stop_waiting()))
        co_await QCoro::sleepFor(CLOSE_WAIT_POLL);
    QObject::disconnect(errors);
    if (_engine.is_running()) {
        cloud_sync_lifecycle_log.warning("Sync on close did not finish in time; the next sync takes what it did not");
    } else if (!failure->isEmpty()) {
        cloud_sync_lifecycle_log.warning("Sync on close failed: %s", *failure);
    }
}

}  // namespace marivelt
