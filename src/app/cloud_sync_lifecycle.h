#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace marivelt {

class ConfigManager;
class CredentialStore;
class FinishingSyncNotice;
class SyncEngine;
class SyncTokenStore;
struct ProviderSettings;

// The start-up and shutdown ends of cloud sync: bringing back the sign-in saved at the
// last run, and the quit's waits for sync runs, bounded together, with the "Finishing
// sync…" window and its Quit Now while the quit waits. GUI thread only; every service
// outlives it.
class CloudSyncLifecycle {
public:
    CloudSyncLifecycle(ConfigManager& config, CredentialStore& credentials, SyncTokenStore& tokens, SyncEngine& engine,
                       const ProviderSettings& providers);
    ~CloudSyncLifecycle();

    // Installs the provider saved in the settings when the vault is unlocked and its
    // tokens still sign it in, with its token saving and timer. Every failure leaves
    // sync off with the warning "Could not restore cloud sync provider". True when a
    // sync should run once the window shows.
    bool restore();
    // The engine holds a provider that is signed in.
    bool is_connected() const;
    // The settings ask for a last sync, the provider is signed in and no run is going.
    bool wants_sync_on_close() const;

    // The quit has begun: no timed run starts any more, and the bound of its waits for
    // sync runs starts now.
    void begin_quit();
    // Lets a run under way finish, with "Finishing sync…" up, until it ends, the bound
    // passes or the user quits now; a run still going then is shut_down()'s to end.
    QCoro::Task<> end_running_sync();
    // When the quit's bound for sync runs ends; set by begin_quit().
    std::chrono::steady_clock::time_point quit_deadline() const { return _quit_deadline; }
    // One last sync when wants_sync_on_close(), unless the user quit now; a failure is
    // logged as "Sync on close failed" and never raised. The quit waits for it within its
    // bound and until Quit Now; a run still going then is shut_down()'s to end.
    QCoro::Task<> sync_on_close();
    // Shuts the engine down and gives a run cut short a little time to reach its next
    // step, before the database closes; the notice goes.
    QCoro::Task<> shut_down();
    // The window of a quit that waits for a sync run; null before one.
    FinishingSyncNotice* finishing_sync_notice() const { return _finishing_sync.get(); }
    // A second start while the quit waits for a run: the notice says why the window is gone.
    void bring_up_finishing_sync();

private:
    void show_finishing_sync();
    bool quit_now_requested() const;
    // Until the engine's run ends, the quit's bound passes or the user quits now.
    QCoro::Task<> wait_for_run_end();

    ConfigManager& _config;
    CredentialStore& _credentials;
    SyncTokenStore& _tokens;
    SyncEngine& _engine;
    const ProviderSettings& _providers;
    std::chrono::steady_clock::time_point _quit_deadline;
    std::unique_ptr<FinishingSyncNotice> _finishing_sync;
};

}  // namespace marivelt
