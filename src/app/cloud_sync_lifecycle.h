#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace marivelt {

class ConfigManager;
class CredentialStore;
class SyncEngine;
class SyncTokenStore;
struct ProviderSettings;

// The start-up and shutdown ends of cloud sync: bringing back the sign-in saved at the
// last run, and the last sync at close. GUI thread only; every service outlives it.
class CloudSyncLifecycle {
public:
    CloudSyncLifecycle(ConfigManager& config, CredentialStore& credentials, SyncTokenStore& tokens, SyncEngine& engine,
                       const ProviderSettings& providers);

    // Installs the provider saved in the settings when the vault is unlocked and its
    // tokens still sign it in, with its token saving and timer. Every failure leaves
    // sync off with the warning "Could not restore cloud sync provider". True when a
    // sync should run once the window shows.
    bool restore();
    // The engine holds a provider that is signed in.
    bool is_connected() const;
    // The settings ask for a last sync, the provider is signed in and no run is going.
    bool wants_sync_on_close() const;
    // One last sync when wants_sync_on_close(); a failure is logged as "Sync on close
    // failed" and never raised. The quit waits for it until `deadline`, or until
    // `stop_waiting` answers true; a run still going then is the engine's shutdown's to end.
    QCoro::Task<> sync_on_close(std::chrono::steady_clock::time_point deadline, std::function<bool()> stop_waiting);

private:
    ConfigManager& _config;
    CredentialStore& _credentials;
    SyncTokenStore& _tokens;
    SyncEngine& _engine;
    const ProviderSettings& _providers;
};

}  // namespace marivelt
