#pragma once

#include <qcoro/qcorotask.h>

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
    // One last sync when the settings ask for it and the provider is signed in; a
    // failure is logged as "Sync on close failed" and never raised.
    QCoro::Task<> sync_on_close();

private:
    ConfigManager& _config;
    CredentialStore& _credentials;
    SyncTokenStore& _tokens;
    SyncEngine& _engine;
    const ProviderSettings& _providers;
};

}  // namespace marivelt
