#pragma once

#include "app/cleanup_sequence.h"
#include "ui/command_palette.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace marivelt {

class ConfigManager;
class ConnectionPool;
class CloudSyncLifecycle;
class ConnectionsPage;
class CredentialStore;
class Database;
class FinishingSyncNotice;
class HistoryManager;
class HostUserPasswordManager;
class IdentityManager;
class Keychain;
class KnownHostsManager;
class MainWindow;
class MasterPasswordDialog;
class OrphanTunnelStopper;
class PortForwardManager;
class PreSyncUndoNotice;
struct ProviderSettings;
class SyncEngine;
class SyncTokenStore;
class SyncState;
struct SyncStats;
class UpdateManager;
struct UpdateManagerOptions;
class TunnelEngine;
class Vault;
class VaultKeyPrompts;
class VaultPage;
class VaultUnlock;
class SFTPPage;
class WorkerPool;
struct Host;

// Decides whether the vault is unlocked for the run; the master-password dialog by default.
using MasterPasswordPrompt = std::function<bool(CredentialStore&)>;
// Asks which of the (tab id, label) sessions a broadcast snippet goes to; none when the
// user cancelled. The snippet target dialog by default.
using SnippetTargetPrompt =
    std::function<std::optional<QStringList>(const QList<QPair<QString, QString>>& sessions, QWidget* parent)>;

// The composition root: builds the long-lived services once, in order, owns them and
// hands them out by reference; builds and wires the main window; runs the clean-up the
// window's quit flow awaits. GUI thread only.
class ApplicationController : public QObject {
    Q_OBJECT

public:
    // What the clean-up does to the services; shutdown_sequence puts them in their order.
    struct ShutdownActions {
        std::function<void()> close_connections;
        std::function<QCoro::Task<>()> wait_for_workers;
        std::function<void()> lock_credentials;
        std::function<void()> close_database;
        // Ends a sync run in progress at its next step; its failure is only logged.
        std::function<QCoro::Task<>()> shut_sync_engine;
        std::function<void()> stop_update_checker;
        // Stops every tunnel and waits for their threads; empty: no tunnel engine.
        std::function<QCoro::Task<>()> stop_tunnels;
        // Writes edits still waiting for their auto-save; empty: nothing to write.
        std::function<void()> save_pending_edits;
        // The last sync when one is asked for; its failure is only logged.
        std::function<QCoro::Task<>()> sync_on_close;
        // Cancels the SFTP page's transfers, then closes its sessions and connections.
        std::function<QCoro::Task<>()> end_sftp_sessions;
        // Lets a sync run in progress finish, within a bound, before the last sync.
        std::function<QCoro::Task<>()> end_running_sync;
    };
    static CleanupSequence shutdown_sequence(ShutdownActions actions);

    // A window shortcut: one action under every key sequence given.
    struct FixedShortcut {
        QList<QKeySequence> keys;
        std::function<void()> action;
    };
    static void install_shortcuts(QWidget& window, const std::vector<FixedShortcut>& shortcuts);

    // The palette entries for stored hosts, in the given order; `open` connects to the id.
    static QList<PaletteItem> host_palette_items(const std::vector<Host>& hosts,
                                                 const std::function<void(std::int64_t)>& open);

    ApplicationController(ConfigManager& config, WorkerPool& workers, MasterPasswordPrompt prompt = {},
                          QObject* parent = nullptr);
    ~ApplicationController() override;

    // Start-up, in this order.
    void open_database();
    // Raises the database's errors unchanged (an OperationalError may be cured by reset_database).
    void initialise_vault();
    // Closes the failed database's connection (before its files are moved aside).
    void close_database();
    // A new database and vault for the same path, initialised (after a start over, or to
    // try the same file again); raises its errors as initialise_vault does.
    void reset_database();
    void create_credential_store();
    // True when the store ended unlocked.
    bool ask_master_password();
    // Builds the services, then restores the saved cloud sign-in.
    void create_core_services();
    // Brings back the cloud sign-in saved at the last run (see CloudSyncLifecycle); a
    // sync it asks for runs once the window shows.
    void restore_cloud_sync();
    // Where sign-in and storage traffic go; the build's settings unless replaced before
    // the services are built.
    void set_provider_settings(const ProviderSettings& settings);
    const ProviderSettings& provider_settings() const { return *_provider_settings; }
    // Where the update checker looks and how it installs; the build's unless replaced
    // before the window is built.
    void set_update_options(const UpdateManagerOptions& options);
    MainWindow& build_main_window();
    // Shows the window, then centres it, clamped to the primary screen's available area.
    void show_main_window();

    // The answer to a second start of the program.
    void raise_main_window();

    // The clean-up awaited by the window's quit flow.
    QCoro::Task<> cleanup();

    // Handlers.
    // The palette's entries: the stored hosts (read again only after they changed), then the actions and
    // the pages.
    QList<PaletteItem> build_palette_items();
    // Hosts were written or reloaded: the palette reads them again at its next opening.
    void note_hosts_changed();
    void show_palette();
    // A new settings dialog, run modally; released once its pages' work has reported.
    void open_settings();
    void toggle_fullscreen();
    void go_to_vault_hosts();
    void open_sftp_from_vault(int host_id);
    // Sends a snippet to the active terminal and shows it, or says there is none.
    void on_snippet_run(const QString& script);
    // Sends a snippet to the terminals the user picks among the open ones.
    void on_snippet_broadcast(const QString& script);
    void set_snippet_target_prompt(SnippetTargetPrompt prompt) { _snippet_target_prompt = std::move(prompt); }
    // The engine holds a provider that is signed in.
    bool is_cloud_connected() const;
    // The top bar's cloud button: one sync, started and left to run.
    void on_quick_sync();
    // Cloud sync outcomes.
    void on_sync_conflict(const QString& file_name, const QString& winner);
    void on_vault_key_changed();
    // The top bar's lock and the palette's "Unlock Vault": the master-password dialog while locked.
    void unlock_vault();
    VaultUnlock* vault_unlock() const { return _vault_unlock; }
    // This device took the key of the vault in the cloud: says which recovery code works now.
    void on_vault_joined();
    // The master-password dialog a vault key change opened; null when none is open.
    MasterPasswordDialog* reunlock_dialog() const;
    void on_sync_completed(const SyncStats& stats);
    // "Sync: +1 added, ↑2 pushed"; empty when every count is zero. A full pull says what it
    // replaced and dropped, and where the dropped records come back from when they can.
    static QString sync_summary(const SyncStats& stats, bool can_bring_back = false);

    ConfigManager& config() { return _config; }
    WorkerPool& workers() { return _workers; }
    Database& database() { return *_database; }
    Vault& vault() { return *_vault; }
    CredentialStore& credential_store() { return *_credential_store; }
    IdentityManager& identities() { return *_identities; }
    HostUserPasswordManager& user_passwords() { return *_user_passwords; }
    Keychain& keychain() { return *_keychain; }
    KnownHostsManager& known_hosts() { return *_known_hosts; }
    HistoryManager& history() { return *_history; }
    PortForwardManager& port_forwards() { return *_port_forwards; }
    ConnectionPool& connection_pool() { return *_connection_pool; }
    SyncEngine& sync_engine() { return *_sync_engine; }
    TunnelEngine& tunnel_engine() { return *_tunnel_engine; }
    SyncTokenStore& sync_tokens() { return *_sync_tokens; }
    MainWindow* main_window() const { return _main_window.get(); }
    UpdateManager* update_manager() const { return _update_manager; }
    CommandPalette* command_palette() const { return _palette; }
    ConnectionsPage* connections_page() const;
    // The "Finishing sync…" window of a quit that waits for a sync run; null before one.
    FinishingSyncNotice* finishing_sync_notice() const;
    VaultPage* vault_page() const;
    // The quit has begun: the window is gone or going, whatever a second start asks.
    bool is_quitting() const;

private:
    // The connections page in its slot with the shared managers: its count to the top
    // bar, its tab-bar requests and its fixed shortcuts.
    void wire_connections_page();
    // The vault page in its slot with the shared managers; connecting from it opens the
    // host on the connections page and shows that page.
    void wire_vault_page();
    // The run-time unlock: asked from the top bar and the palette, its outcome to the top bar and the vault.
    void wire_vault_unlock();
    // The engine's outcomes to the top bar's cloud indicator, the toasts and the vault.
    void wire_sync_engine();
    // The update checker, owned by the window, and its notice (top-bar mark, forced dialog).
    void wire_update_manager();
    // The port-forwarding page with its count to the top bar and its way to the vault;
    // auto-start rules follow their host's connections.
    void wire_port_forward_page();
    // The SFTP page, its tab count and the vault's way in.
    void wire_sftp_page();
    // The vault-key questions of sync runs, shown over the window.
    void create_vault_key_prompts();
    // Connects to a stored host through the connections page.
    std::function<void(std::int64_t)> _open_connection;

    ConfigManager& _config;
    WorkerPool& _workers;
    MasterPasswordPrompt _prompt;
    SnippetTargetPrompt _snippet_target_prompt;
    // Before the services: the sync lifecycle refers to it.
    std::unique_ptr<ProviderSettings> _provider_settings;
    std::unique_ptr<UpdateManagerOptions> _update_options;

    // Declared in creation order: destroyed in reverse, the window before the services.
    std::unique_ptr<Database> _database;
    std::unique_ptr<Vault> _vault;
    std::unique_ptr<CredentialStore> _credential_store;
    std::unique_ptr<IdentityManager> _identities;
    std::unique_ptr<HostUserPasswordManager> _user_passwords;
    std::unique_ptr<Keychain> _keychain;
    std::unique_ptr<KnownHostsManager> _known_hosts;
    std::unique_ptr<HistoryManager> _history;
    std::unique_ptr<PortForwardManager> _port_forwards;
    std::unique_ptr<ConnectionPool> _connection_pool;
    std::unique_ptr<SyncState> _sync_state;
    std::unique_ptr<SyncEngine> _sync_engine;
    std::unique_ptr<TunnelEngine> _tunnel_engine;
    std::unique_ptr<OrphanTunnelStopper> _orphan_tunnels;
    std::unique_ptr<SyncTokenStore> _sync_tokens;
    std::unique_ptr<CloudSyncLifecycle> _cloud_sync;
    std::unique_ptr<VaultKeyPrompts> _vault_key_prompts;
    std::unique_ptr<MainWindow> _main_window;
    QPointer<CommandPalette> _palette;
    QPointer<ConnectionsPage> _connections_page;
    QPointer<VaultPage> _vault_page;
    QPointer<SFTPPage> _sftp_page;
    UpdateManager* _update_manager = nullptr;  // owned by the main window
    VaultUnlock* _vault_unlock = nullptr;      // owned by this controller
    QPointer<PreSyncUndoNotice> _undo_offer;
    QList<PaletteItem> _palette_hosts;
    bool _palette_hosts_stale = true;
    // A join was announced; its conflict of vault.key, reported next, gets no toast.
    bool _join_conflict_pending = false;
    // The restore asked for a sync once the window shows.
    bool _sync_on_start_pending = false;
    bool _cleaning_up = false;
};

}  // namespace marivelt
