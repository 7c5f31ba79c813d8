/*
 * Builds the program's services, connects them to the pages of the main window and takes them down
 * again on quit. The steps build on each other: open the database, initialise the vault, create
 * the credential store, ask for the master password, create the core services, build the window,
 * show it. Later steps use what earlier ones made without testing for it. Once running, signals
 * from the pages, the connection pool and the sync engine meet here and become calls on other
 * pages, the top bar or toasts. Quitting goes through cleanup(), which fills the steps ordered by
 * shutdown_sequence().
 */
#include "app/application_controller.h"

#include "app/cloud_sync_lifecycle.h"
#include "app/engine_restore_link.h"
#include "app/update_notice.h"
#include "app/vault_key_prompts.h"
#include "app/window_placement.h"
#include "base/config.h"
#include "base/constants.h"
#include "core/connections/connection_pool.h"
#include "core/database/database.h"
#include "core/records/history_manager.h"
#include "core/records/host_user_password_manager.h"
#include "core/records/identity_manager.h"
#include "core/records/known_hosts.h"
#include "core/records/port_forward_manager.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "core/sync/engine/conflict_resolver.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/engine/vault_key_check.h"
#include "core/sync/engine/whole_file_exchange.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "core/sync/signin/provider_settings.h"
#include "core/sync/signin/sync_proxy_setting.h"
#include "core/sync/signin/sync_token_store.h"
#include "core/sync/state/sync_state.h"
#include "core/tunnels/orphan_tunnel_stopper.h"
#include "core/tunnels/tunnel_auto_start.h"
#include "core/tunnels/tunnel_engine.h"
#include "core/updates/update_manager.h"
#include "protocols/clipboard_settings.h"
#include "ui/connections/connections_page.h"
#include "ui/dialogs/master_password_dialog.h"
#include "ui/dialogs/snippet_target_dialog.h"
#include "ui/main_window.h"
#include "ui/port_forward/port_forward_page.h"
#include "ui/settings/settings_dialog.h"
#include "ui/sftp/sftp_page.h"
#include "ui/sync/lost_changes_notice.h"
#include "ui/sync/pre_sync_undo_notice.h"
#include "ui/sync/sync_failure_notice.h"
#include "ui/top_bar.h"
#include "ui/vault/vault_page.h"
#include "ui/vault/vault_unlock.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <QDialog>
#include <QDir>
#include <QShortcut>
#include <QTimer>

#include <utility>

namespace marivelt {

namespace {

const Logger application_controller_log("main");

// The port the host's own protocol connects to; none for a serial line.
std::optional<int> protocol_port(const Host& host) {
    // A stored port wins over the protocol's default, so an rdp host without one gives 3389. The
    // names are compared exactly, and one not listed here is treated as SSH.
    if (host.protocol == QLatin1String("rdp")) return host.rdp_port.value_or(3389);
    if (host.protocol == QLatin1String("vnc")) return host.vnc_port.value_or(5900);
    if (host.protocol == QLatin1String("telnet")) return host.telnet_port.value_or(23);
    if (host.protocol == QLatin1String("serial")) return std::nullopt;
    return host.ssh_port.value_or(22);
}

// Runs a modal loop, so other events are handled before it returns and the caller must look again
// at what it relies on. No value means the question was dismissed; an empty list means it was
// accepted with nothing selected.
std::optional<QStringList> ask_snippet_targets(const QList<QPair<QString, QString>>& sessions, QWidget* parent) {
    SnippetTargetDialog dialog(sessions, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selected_tab_ids();
}

}  // namespace

// Fixes the order of the quit and does nothing else: it uses just the actions handed in, and
// nothing runs until the caller awaits run() on the result. The order of the add calls matters,
// not the order in which the actions are named by the caller.
CleanupSequence ApplicationController::shutdown_sequence(ShutdownActions actions) {
    using Kind = CleanupSequence::Kind;
    CleanupSequence sequence;
    // An action that was not given still leaves an entry under its name, so the sequence has the
    // same steps in the same order whichever of these actions are set.
    const auto add_tolerant = [&sequence](const QString& name, const CleanupSequence::Step& step) {
        if (step) {
            sequence.add(name, Kind::TOLERANT, step);
        } else {
            sequence.add_no_op(name);
        }
    };
    // The window outlives the database in the quit flow: edits still waiting are written first.
    sequence.add("save pending edits", Kind::TOLERANT, CleanupSequence::PlainStep([save = actions.save_pending_edits] {
                     // save is a copy, because actions ends with this function while the step runs
                     // later. Without an action the step does nothing.
                     if (save) save();
                 }));
    sequence.add("stop the update checker", Kind::ORDINARY,
                 CleanupSequence::PlainStep([stop = actions.stop_update_checker] {
                     if (stop) stop();
                 }));
    // Failures while closing tunnels only get logged: the connections still close.
    add_tolerant("stop all tunnels", actions.stop_tunnels);
    // This action and the three of the final steps are added without a test for an empty one, so
    // the caller has to supply them.
    sequence.add("close all connections", Kind::ORDINARY, CleanupSequence::PlainStep(actions.close_connections));
    // A running transfer holds a worker the final steps wait for: it is ended whatever
    // failed before.
    add_tolerant("end the SFTP sessions", actions.end_sftp_sessions);
    // The run's last changes reach the cloud before the database closes.
    add_tolerant("end a running sync", actions.end_running_sync);
    // A failed last sync is logged; quitting goes on.
    add_tolerant("sync on close", actions.sync_on_close);
    // After the sync on close, which still needs the engine.
    add_tolerant("shut the sync engine", actions.shut_sync_engine);
    // Blocking jobs (connects, transfers) may still read the database or the secrets:
    // they end before either goes away.
    sequence.add("wait for the worker pool", Kind::FINAL, CleanupSequence::Step(actions.wait_for_workers));
    // The key goes before the database closes and after the workers have ended, since a connect
    // under way may still need to decrypt a password.
    sequence.add("lock the credential store", Kind::FINAL, CleanupSequence::PlainStep(actions.lock_credentials));
    sequence.add("close the database", Kind::FINAL, CleanupSequence::PlainStep(actions.close_database));
    return sequence;
}

// The shortcuts are children of the window and end with it. With the window context they work
// whichever widget inside has the focus, but not while another window, such as a modal dialog, is
// the active one.
void ApplicationController::install_shortcuts(QWidget& window, const std::vector<FixedShortcut>& shortcuts) {
    for (const FixedShortcut& shortcut : shortcuts) {
        // One shortcut for all its sequences, so that two of them matching one key press
        // (Shift+Tab arrives as Backtab on X11) are not taken as an ambiguity.
        auto* installed = new QShortcut(&window);
        installed->setKeys(shortcut.keys);
        installed->setContext(Qt::WindowShortcut);
        QObject::connect(installed, &QShortcut::activated, &window, shortcut.action);
    }
}

// Turns hosts into palette entries. A host without a label and with the address "nas", on ssh with
// no stored port, gets the title "nas" and the subtitle "nas:22"; a serial one gets the bare
// address as its subtitle.
QList<PaletteItem> ApplicationController::host_palette_items(const std::vector<Host>& hosts,
                                                             const std::function<void(std::int64_t)>& open) {
    QList<PaletteItem> items;
    for (const Host& host : hosts) {
        // A host without an id has nothing that open could be called with.
        if (!host.id) continue;
        const QString address = host.address.value_or(QString());
        PaletteItem item;
        item.title = host.label.isEmpty() ? address : host.label;
        const std::optional<int> port = protocol_port(host);
        item.subtitle = port ? QStringLiteral("%1:%2").arg(address).arg(*port) : address;
        item.category = QStringLiteral("Host");
        const std::int64_t id = *host.id;
        // Copies both, since the item is kept long after the vector and perhaps the caller's
        // function are gone.
        item.action = [open, id] { open(id); };
        item.data = QVariant::fromValue(static_cast<qlonglong>(id));
        items << item;
    }
    return items;
}

// Creates no service yet. The provider settings and update options exist from here on with their
// defaults, so the setters can change them before the services that use them are made. An empty
// prompt is allowed: ask_master_password() then shows the dialog.
ApplicationController::ApplicationController(ConfigManager& config, WorkerPool& workers, MasterPasswordPrompt prompt,
                                             QObject* parent)
    : QObject(parent),
      _config(config),
      _workers(workers),
      _prompt(std::move(prompt)),
      _snippet_target_prompt(ask_snippet_targets),
      _provider_settings(std::make_unique<ProviderSettings>()),
      _update_options(std::make_unique<UpdateManagerOptions>()) {}

// Call it before create_core_services(), which hands the settings to the cloud sync and restores
// the saved provider in the same call. The value is assigned into the existing object, so pointers
// and references to that object stay valid.
void ApplicationController::set_provider_settings(const ProviderSettings& settings) {
    *_provider_settings = settings;
}

// The options are handed over when wire_update_manager() builds the update manager, so they have
// to be set before build_main_window().
void ApplicationController::set_update_options(const UpdateManagerOptions& options) {
    *_update_options = options;
}

ApplicationController::~ApplicationController() {
    // Pages and dialogs hold the services by reference: the window goes first.
    _main_window.reset();
}

void ApplicationController::open_database() {
    _database = std::make_unique<Database>(_config.db_path());
}

void ApplicationController::initialise_vault() {
    _vault = std::make_unique<Vault>(*_database);
    _vault->initialize();
}

// Closes the database but keeps the object, because the vault and other services were built on it.
// Does nothing before open_database().
void ApplicationController::close_database() {
    if (_database) _database->close();
}

// Must run before create_credential_store(): the services made from there on are handed the
// database object that this call destroys. The vault is built on it too and therefore goes first.
// The same path is opened again; moving a damaged file out of the way is not done here.
void ApplicationController::reset_database() {
    _vault.reset();
    _database.reset();
    open_database();
    initialise_vault();
}

// The identity and password managers take the store, so it is made first. It needs an open
// database, and the path of the key file comes from the settings.
void ApplicationController::create_credential_store() {
    _credential_store = std::make_unique<CredentialStore>(*_database, _config.vault_key_path());
    _identities = std::make_unique<IdentityManager>(*_database, *_credential_store);
    _user_passwords = std::make_unique<HostUserPasswordManager>(*_database, *_credential_store);
    SyncProxySetting::follow_key_changes(_config, *_credential_store);
}

// Gives true when the store holds its key afterwards. False is no error: the program goes on with
// a locked vault, which the top bar shows and which can be unlocked later from there or from the
// palette.
bool ApplicationController::ask_master_password() {
    const bool unlocked =
        _prompt ? _prompt(*_credential_store) : MasterPasswordDialog::ask(*_credential_store, _workers);
    // The answer alone is not enough: a prompt that reports success while the store is still
    // locked counts as skipped, because the next step needs the key.
    if (!unlocked || !_credential_store->is_unlocked()) {
        application_controller_log.info("Master password skipped");
        return false;
    }
    // A change of key that the last run ended before carrying the proxy password: done now.
    SyncProxySetting::carry_to_held_key(_config, *_credential_store);
    return true;
}

// The order follows what each constructor takes: the sync state before the sync engine, the tunnel
// engine before the stopper of orphan tunnels, the sync engine and token store before the cloud
// sync. The vault and the credential store must exist already, but the store may be locked.
void ApplicationController::create_core_services() {
    _keychain = std::make_unique<Keychain>(*_database, *_credential_store);
    _known_hosts = std::make_unique<KnownHostsManager>(*_database);
    _history = std::make_unique<HistoryManager>(*_database);
    _port_forwards = std::make_unique<PortForwardManager>(*_database);
    _connection_pool = std::make_unique<ConnectionPool>();
    // Cloud sync: no provider and no timer yet; the sync settings restore them.
    _sync_state = std::make_unique<SyncState>(QDir(_config.data_dir()).filePath("sync_state.json"));
    // The strategy is turned into a resolver once, here, and given to the engine. Without a stored
    // setting it is last_write_wins.
    const ConflictResolver resolver(
        conflict_strategy_from_text(_config.get_string("sync.conflict_strategy", "last_write_wins")));
    _sync_engine = std::make_unique<SyncEngine>(_config.data_dir(), *_database, *_sync_state, _workers, resolver,
                                                _config.get_string("sync.cloud_folder", "/Marivelt"));
    _tunnel_engine = std::make_unique<TunnelEngine>(_vault->hosts(), *_credential_store, *_identities, *_keychain,
                                                    *_known_hosts, _workers);
    _orphan_tunnels = std::make_unique<OrphanTunnelStopper>(*_tunnel_engine, *_port_forwards, _vault->hosts());
    // Identities first, so hosts find their identities and snippets; auxiliary last,
    // so rules and history find their hosts.
    _sync_engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
    // These callbacks and the ones further down keep the credential store as a plain pointer, so
    // the store has to outlive the engine that holds them.
    SyncEngine::VaultKeyHandling keys;
    keys.check = [check = VaultKeyCheck(*_credential_store, _config.vault_key_path())](const QByteArray& candidate) {
        return check.refusal(candidate);
    };
    // A key file taken from the cloud carries this device's secrets to its key.
    keys.install = [store = _credential_store.get()](const QByteArray& candidate) {
        return store->adopt_key_file(candidate);
    };
    // Only a store that holds a key has secrets to carry: a locked one is asked at unlock.
    keys.can_ask = [store = _credential_store.get()] { return store->is_unlocked(); };
    _sync_engine->set_vault_key_handling(std::move(keys));
    // A run and a change of master password never overlap.
    _sync_engine->set_key_change_gate(&_credential_store->key_changes());
    PreSyncRestore::CopyKeys copy_keys;
    copy_keys.opens = [store = _credential_store.get()](const QByteArray& key_file) {
        return store->opens_with_remembered_password(key_file);
    };
    // The callback gets the password before the continuation, the store wants them the other way
    // round, so the last two arguments change places.
    copy_keys.carry = [store = _credential_store.get()](const QString& copy, const QByteArray& key_file,
                                                        const std::optional<QString>& password,
                                                        const std::function<void()>& then) {
        return store->carry_secrets_of_copy(copy, key_file, then, password);
    };
    _sync_engine->set_copy_keys(std::move(copy_keys));
    _sync_engine->set_secret_check(
        [store = _credential_store.get()](const QByteArray& token) { return store->try_decrypt_bytes(token); });
    _sync_tokens = std::make_unique<SyncTokenStore>(*_database, *_credential_store);
    _cloud_sync = std::make_unique<CloudSyncLifecycle>(_config, *_credential_store, *_sync_tokens, *_sync_engine,
                                                       *_provider_settings);
    // The prompts are in place before the saved provider is restored, so a question about the key
    // has somewhere to go from the start.
    create_vault_key_prompts();
    restore_cloud_sync();
}

// Runs before there is a main window or a vault page. The functions given here therefore look both
// up when they are called, instead of keeping the pointers of this moment, which are null.
void ApplicationController::create_vault_key_prompts() {
    VaultKeyPrompts::Window window;
    window.widget = [this]() -> QWidget* { return _main_window.get(); };
    // The mark in the top bar and the vault page change together, so the two do not show different
    // lock states. Either may be missing, and then just the other follows.
    window.show_lock = [this](bool locked) {
        if (_main_window) _main_window->top_bar()->set_vault_locked(locked);
        if (_vault_page) _vault_page->follow_lock_state();
    };
    window.quitting = [this] { return _main_window && _main_window->is_quitting(); };
    _vault_key_prompts =
        std::make_unique<VaultKeyPrompts>(*_credential_store, _workers, *_sync_engine, std::move(window));
}

// The answer is kept until show_main_window(), so a sync wanted at start does not run before the
// window is there to show it.
void ApplicationController::restore_cloud_sync() {
    _sync_on_start_pending = _cloud_sync->restore();
}

bool ApplicationController::is_cloud_connected() const {
    return _cloud_sync && _cloud_sync->is_connected();
}

// Starts the run and returns without waiting. Its progress and outcome arrive through the engine's
// signals, which wire_sync_engine() connects.
void ApplicationController::on_quick_sync() {
    if (_sync_engine) start_task(_sync_engine->sync());
}

// Needs the services of create_core_services(). The vault page is wired before the SFTP and port
// forward pages because those two connect to its signals and silently leave the connection out
// when it is missing. The palette is a child of the window and is filled when it opens, so it can
// be made before its entries are known.
MainWindow& ApplicationController::build_main_window() {
    _main_window = std::make_unique<MainWindow>();
    MainWindow& window = *_main_window;
    window.set_config(_config);
    window.apply_appearance(_config);

    // Nothing has signalled a lock state yet at this point, so the mark for a skipped master
    // password is set by hand. Later changes come through wire_vault_unlock() and the key prompts.
    if (!_credential_store->is_unlocked()) window.top_bar()->set_vault_locked(true);

    wire_connections_page();
    wire_vault_page();
    wire_sftp_page();
    wire_port_forward_page();

    _palette = new CommandPalette(&window);
    wire_update_manager();
    wire_vault_unlock();

    install_shortcuts(
        window,
        {
            {{QKeySequence(QStringLiteral("Ctrl+Shift+K"))}, [this] { show_palette(); }},
            {{QKeySequence(Qt::Key_F11)}, [this] { toggle_fullscreen(); }},
            {{QKeySequence(QStringLiteral("Ctrl+,"))}, [this] { open_settings(); }},
            {{QKeySequence(QStringLiteral("Ctrl+1"))}, [&window] { window.go_to_page(TopBar::PAGE_VAULT); }},
            {{QKeySequence(QStringLiteral("Ctrl+2"))}, [&window] { window.go_to_page(TopBar::PAGE_CONNECTIONS); }},
            {{QKeySequence(QStringLiteral("Ctrl+3"))}, [&window] { window.go_to_page(TopBar::PAGE_SFTP); }},
            {{QKeySequence(QStringLiteral("Ctrl+4"))}, [&window] { window.go_to_page(TopBar::PAGE_PORT_FORWARD); }},
        });
    connect(&window, &MainWindow::fullscreen_toggled, this, &ApplicationController::toggle_fullscreen);

    // Drops whatever was connected to this signal before, so that one request opens one dialog.
    disconnect(window.top_bar(), &TopBar::settings_requested, nullptr, nullptr);
    connect(window.top_bar(), &TopBar::settings_requested, this, &ApplicationController::open_settings);
    window.top_bar()->set_cloud_visible(is_cloud_connected());
    connect(window.top_bar(), &TopBar::sync_requested, this, &ApplicationController::on_quick_sync);
    wire_sync_engine();

    ToastManager::instance().set_parent(&window);
    // The window runs this when it quits and gets the task back, so it can wait for the services
    // to end. The controller has to live until that task is done.
    window.set_cleanup_callback([this] { return cleanup(); });
    return window;
}

void ApplicationController::wire_connections_page() {
    MainWindow& window = *_main_window;
    auto* page = new ConnectionsPage(_vault->hosts(), *_credential_store, *_identities, *_user_passwords, *_keychain,
                                     *_connection_pool, *_known_hosts, _workers, _history.get(), &_config);
    // The two settings are passed as functions that read the configuration at each call, so a
    // changed value is picked up without building the page again.
    page->set_remote_desktop_settings({[&config = _config] { return clipboard_settings(config); },
                                       [&config = _config] { return vnc_paste_delay_ms(config); }});
    window.set_connections_page(page);
    _connections_page = page;
    // Palette entries and the vault page reach the connections page through this function. It
    // holds a guarded pointer, so a call made after the page is gone does nothing.
    _open_connection = [page = QPointer<ConnectionsPage>(page)](std::int64_t host_id) {
        if (page) page->open_connection(host_id);
    };
    connect(page, &ConnectionsPage::connection_count_changed, window.top_bar(), &TopBar::set_connection_count);
    connect(page, &ConnectionsPage::fullscreen_requested, this, &ApplicationController::toggle_fullscreen);
    connect(page, &ConnectionsPage::new_tab_requested, this, &ApplicationController::go_to_vault_hosts);
    install_shortcuts(
        window,
        {
            {{QKeySequence(QStringLiteral("Ctrl+Shift+W"))}, [page] { page->close_current_tab(); }},
            {{QKeySequence(QStringLiteral("Ctrl+Tab"))}, [page] { page->next_tab(); }},
            {{QKeySequence(QStringLiteral("Ctrl+Shift+Tab")), QKeySequence(QStringLiteral("Ctrl+Shift+Backtab"))},
             [page] { page->prev_tab(); }},
            {{QKeySequence(QStringLiteral("Ctrl+Shift+E"))}, [page] { page->split_vertical(); }},
            {{QKeySequence(QStringLiteral("Ctrl+Shift+O"))}, [page] { page->split_horizontal(); }},
            {{QKeySequence(QStringLiteral("Ctrl+Shift+B"))}, [page] { page->toggle_broadcast(); }},
            {{QKeySequence(QStringLiteral("Ctrl+Shift+R"))}, [page] { page->reconnect_focused_session(); }},
            {{QKeySequence(Qt::CTRL | Qt::Key_Backslash)}, [page] { page->show_split_picker(); }},
        });
}

void ApplicationController::wire_vault_page() {
    MainWindow& window = *_main_window;
    auto* page = new VaultPage(_vault->hosts(), _credential_store.get(), _identities.get(), _keychain.get(),
                               _known_hosts.get(), &_vault->snippets(), _history.get(), _port_forwards.get(),
                               _connection_pool.get(), &_workers, &_config, _tunnel_engine.get());
    window.set_vault_page(page);
    _vault_page = page;
    // The session is opened first and the page shown afterwards, so the view changes to a page
    // that already has the new tab. Without an opener neither happens.
    connect(page, &VaultPage::connect_requested, this, [this](int host_id) {
        if (!_open_connection) return;
        _open_connection(host_id);
        _main_window->top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);
    });
    connect(page, &VaultPage::hosts_changed, this, &ApplicationController::note_hosts_changed);
    connect(page, &VaultPage::snippet_run_requested, this, &ApplicationController::on_snippet_run);
    connect(page, &VaultPage::snippet_broadcast_requested, this, &ApplicationController::on_snippet_broadcast);
    // Ids of deleted hosts are never given again; the pool stops reporting a status for them.
    connect(page, &VaultPage::host_deleted, _connection_pool.get(), &ConnectionPool::forget_host);
}

VaultPage* ApplicationController::vault_page() const {
    return _vault_page.data();
}

// Connects both ways of unlocking to one object: requests come in through unlock_vault(), and the
// result goes out as lock_state_changed to the top bar and the vault page.
void ApplicationController::wire_vault_unlock() {
    MainWindow& window = *_main_window;
    _vault_unlock = new VaultUnlock(*_credential_store, _workers, &window, this);
    connect(window.top_bar(), &TopBar::unlock_requested, this, &ApplicationController::unlock_vault);
    connect(_vault_unlock, &VaultUnlock::lock_state_changed, this, [this](bool locked) {
        if (!_main_window || _main_window->is_quitting()) return;
        _main_window->top_bar()->set_vault_locked(locked);
        if (_vault_page) _vault_page->follow_lock_state();
    });
}

// Reached from the top bar and from the palette. Once the window is quitting no new question is
// opened, since cleanup() dismisses an open one in an early step and would not come back for
// another.
void ApplicationController::unlock_vault() {
    if (!_vault_unlock || (_main_window && _main_window->is_quitting())) return;
    _vault_unlock->request();
}

// Called when the window is complete, as the top bar and the window are used here directly.
// Objects connected to one signal are called in the order of the connect calls, which the handlers
// of sync_completed below rely on.
void ApplicationController::wire_sync_engine() {
    TopBar* top_bar = _main_window->top_bar();
    SyncEngine* engine = _sync_engine.get();
    // The busy mark is set by one signal and taken off by two, because a run ends either completed
    // or with an error. The top bar is also the context object, so these connections end with it.
    connect(engine, &SyncEngine::sync_started, top_bar, [top_bar] { top_bar->set_cloud_syncing(true); });
    connect(engine, &SyncEngine::sync_completed, top_bar, [top_bar] { top_bar->set_cloud_syncing(false); });
    connect(engine, &SyncEngine::sync_error, top_bar, [top_bar] { top_bar->set_cloud_syncing(false); });
    // This notice and the next are not stored: they work through the engine's signals and are
    // deleted with the controller, their parent. The undo notice is kept because
    // on_sync_completed() and open_settings() ask it about its offer.
    new SyncFailureNotice(*engine, *top_bar, this);
    new LostChangesNotice(*engine, this);
    _undo_offer = new PreSyncUndoNotice(
        *engine,
        [this] {
            if (_vault_page) _vault_page->refresh_sections();
        },
        _main_window.get(), this);
    connect(engine, &SyncEngine::sync_conflict, this, &ApplicationController::on_sync_conflict);
    connect(engine, &SyncEngine::vault_key_changed, this, &ApplicationController::on_vault_key_changed);
    connect(engine, &SyncEngine::vault_joined, this, &ApplicationController::on_vault_joined);
    // A join's conflict is the join itself; it is told once, by the recovery notice.
    connect(engine, &SyncEngine::sync_completed, this, [this] { _join_conflict_pending = false; });
    // Both ends of a run clear the flag. Otherwise a join that brought no conflict would leave it
    // set, and a true conflict of the key file in a later run would be swallowed.
    connect(engine, &SyncEngine::sync_error, this, [this] { _join_conflict_pending = false; });
    connect(engine, &SyncEngine::sync_completed, this, &ApplicationController::on_sync_completed);
    // A pulled settings file is taken in at once, so the next save does not undo it.
    connect(engine, &SyncEngine::config_pulled, this, [this] { _config.reload(); });
}

// Tells the user which version won. After a join the first conflict of the key file is passed over
// and uses up the flag; a second one, or a conflict of any other file, gets its toast as usual.
void ApplicationController::on_sync_conflict(const QString& file_name, const QString& winner) {
    if (_join_conflict_pending && file_name == QLatin1String(WholeFileExchange::VAULT_KEY)) {
        _join_conflict_pending = false;
        return;
    }
    ToastManager::instance().show_toast(QStringLiteral("Sync conflict: %1 — kept %2 version").arg(file_name, winner),
                                        QStringLiteral("warning"));
}

// The flag is set before the announcement, so it already holds for whatever the engine signals
// from then on.
void ApplicationController::on_vault_joined() {
    _join_conflict_pending = true;
    _vault_key_prompts->announce_join();
}

void ApplicationController::on_vault_key_changed() {
    _vault_key_prompts->on_vault_key_changed();
}

MasterPasswordDialog* ApplicationController::reunlock_dialog() const {
    return _vault_key_prompts ? _vault_key_prompts->open_question() : nullptr;
}

FinishingSyncNotice* ApplicationController::finishing_sync_notice() const {
    return _cloud_sync ? _cloud_sync->finishing_sync_notice() : nullptr;
}

// Gives the text of the toast after a run, or an empty string when there is nothing to tell.
// Counts of zero are left out: 2 added and 3 pushed give "Sync: +2 added, ↑3 pushed".
QString ApplicationController::sync_summary(const SyncStats& stats, bool can_bring_back) {
    // Every row of a full pull is inserted anew: its counts would tell of records that
    // were here all along.
    if (stats.full_pull) {
        QString text = QStringLiteral("Sync: replaced by the cloud copy");
        if (stats.dropped > 0) {
            // can_bring_back decides whether the text points to the Sync page, so the user is not
            // sent there without a copy to restore.
            text += QStringLiteral("; %1 of this device's records were dropped").arg(stats.dropped);
            if (can_bring_back) text += QStringLiteral(", bring them back from the Sync page");
        }
        return text;
    }
    QStringList parts;
    if (stats.added) parts << QStringLiteral("+%1 added").arg(stats.added);
    if (stats.updated) parts << QStringLiteral("~%1 updated").arg(stats.updated);
    if (stats.deleted) parts << QStringLiteral("-%1 deleted").arg(stats.deleted);
    if (stats.pushed) parts << QStringLiteral("↑%1 pushed").arg(stats.pushed);
    return parts.isEmpty() ? QString() : QStringLiteral("Sync: ") + parts.join(QStringLiteral(", "));
}

// Runs after each completed sync. First it adjusts the tunnels, then the palette and the vault
// page, and last it reports. A run that merely pushed has changed nothing on this device, so it
// skips the first two and just shows its summary.
void ApplicationController::on_sync_completed(const SyncStats& stats) {
    // A pulled deletion or change of rules or hosts leaves their tunnels running unless stopped here.
    if ((stats.added || stats.updated || stats.deleted) && _orphan_tunnels) {
        // The failure is caught here so that the pages are still refreshed and the summary still
        // appears.
        try {
            _orphan_tunnels->stop_orphans();
        } catch (const std::exception& failure) {
            application_controller_log.exception(failure, "Stopping the tunnels of removed rules failed");
        }
    }
    if (stats.added || stats.updated || stats.deleted) {
        note_hosts_changed();
        if (_vault_page) _vault_page->refresh_sections();
    }
    // The undo is offered when there is a notice and it names a copy; an empty name means nothing
    // to bring back.
    const QString summary = sync_summary(stats, _undo_offer && !_undo_offer->offered_copy().isEmpty());
    if (!summary.isEmpty()) ToastManager::instance().show_toast(summary, QStringLiteral("success"));
    // Separate from the summary: a run can have worked for some records and not for others, and
    // then both toasts are shown.
    if (stats.not_applied > 0) {
        ToastManager::instance().show_toast(QStringLiteral("%1 records could not be applied").arg(stats.not_applied),
                                            QStringLiteral("warning"));
    }
}

// Shows the forwarding rules and also starts the automatic ones when a session to their host comes
// up. The pool reports that by host id, so a terminal and an SFTP session sharing the pool can
// both set it off.
void ApplicationController::wire_port_forward_page() {
    MainWindow& window = *_main_window;
    auto* page = new PortForwardPage(*_port_forwards, *_tunnel_engine, _vault->hosts());
    window.set_port_forward_page(page);
    connect(page, &PortForwardPage::tunnel_count_changed, window.top_bar(), &TopBar::set_tunnel_count);
    connect(page, &PortForwardPage::navigate_to_vault, this, &ApplicationController::go_to_vault_hosts);
    // The rules of a deleted host went with it.
    if (_vault_page) connect(_vault_page, &VaultPage::host_deleted, page, &PortForwardPage::refresh);
    // Not when a tab merely opens: a tunnel's own login trusts only a stored host key, which a first
    // connect stores once the user has accepted it. A tunnel in error starts again with the next session.
    connect(_connection_pool.get(), &ConnectionPool::host_session_up, this, [this](int host_id) {
        try {
            for (const PortForwardRule& rule : _port_forwards->list_rules(host_id)) {
                // A host can have several sessions, each reported on its own: with a first tab
                // open and the tunnel running, a second tab must not start it again. A rule
                // without an id cannot be asked about and is passed over.
                if (!rule.auto_start || !rule.id || _tunnel_engine->is_running(*rule.id)) continue;
                if (!TunnelAutoStart::may_start(rule)) {
                    application_controller_log.warning(
                        "Rule %lld is not started on its own: it listens on %s, not on loopback",
                        static_cast<long long>(*rule.id), rule.bind_address);
                    // Skips this rule alone; the others of the host still get their turn.
                    continue;
                }
                _tunnel_engine->start_tunnel(rule);
            }
        } catch (const std::exception& failure) {
            application_controller_log.exception(failure, "Cannot auto-start the tunnels of host %d", host_id);
        }
    });
}

ConnectionsPage* ApplicationController::connections_page() const {
    return _connections_page.data();
}

// The page shares the connection pool, the stored host keys and the credential store with the
// connections page, so both see the same hosts and secrets.
void ApplicationController::wire_sftp_page() {
    MainWindow& window = *_main_window;
    auto* page = new SFTPPage(_vault->hosts(), *_credential_store, *_identities, *_keychain, *_connection_pool,
                              *_known_hosts, _workers, &_config, _history.get());
    window.set_sftp_page(page);
    _sftp_page = page;
    connect(page, &SFTPPage::session_count_changed, window.top_bar(), &TopBar::set_sftp_count);
    connect(page, &SFTPPage::new_session_requested, this, &ApplicationController::go_to_vault_hosts);
    // Tested once, while wiring. With the vault page made later, its SFTP requests would lead
    // nowhere, hence the order in build_main_window().
    if (_vault_page)
        connect(_vault_page, &VaultPage::sftp_requested, this, &ApplicationController::open_sftp_from_vault);
}

// Like connect_requested, the session is opened before the view moves to its page.
void ApplicationController::open_sftp_from_vault(int host_id) {
    if (!_sftp_page) return;
    _sftp_page->open_sftp_session(host_id);
    _main_window->top_bar()->navigate_to(TopBar::PAGE_SFTP);
}

// The common target of the pages that need a host picked first: a new tab, a new SFTP session and
// the link on the port forward page. The section is chosen as well, because the vault page may be
// showing another one.
void ApplicationController::go_to_vault_hosts() {
    _main_window->top_bar()->navigate_to(TopBar::PAGE_VAULT);
    if (_vault_page) _vault_page->go_to_section(QStringLiteral("hosts"));
}

// The terminal decides: when none took the script, the user stays on the present page and is told
// why, instead of landing on a page without a session.
void ApplicationController::on_snippet_run(const QString& script) {
    if (_connections_page && _connections_page->send_to_active_terminal(script)) {
        _main_window->top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);
        return;
    }
    ToastManager::instance().show_toast(QStringLiteral("No active terminal — connect to a host first."));
}

// Sends a snippet to terminals the user picks. It ends early without a page, without terminals and
// without a selection; just the case without terminals gets a message, as the user dismissed the
// question himself in the last one.
void ApplicationController::on_snippet_broadcast(const QString& script) {
    if (!_connections_page) return;
    const QList<QPair<QString, QString>> sessions = _connections_page->get_terminal_sessions();
    if (sessions.isEmpty()) {
        ToastManager::instance().show_toast(QStringLiteral("No active terminals — connect to a host first."));
        return;
    }
    // The list was read before this question and may be out of date when it returns, so the toast
    // below reports the number the page says it reached, not the number selected.
    const std::optional<QStringList> targets = _snippet_target_prompt(sessions, _main_window.get());
    // The page may have gone while the question was open.
    if (!targets || targets->isEmpty() || !_connections_page) return;
    const int count = _connections_page->send_to_terminals(script, *targets);
    _main_window->top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);
    ToastManager::instance().show_toast(QStringLiteral("Snippet sent to %1 terminal(s).").arg(count),
                                        QStringLiteral("success"));
}

// Needs build_main_window() first. The window is shown before it is placed, and update checks
// begin after that, so their notices have a window to appear in.
void ApplicationController::show_main_window() {
    _main_window->show();
    place_on_screen(*_main_window);
    if (_update_manager) _update_manager->start();
    // Reads the wish for a sync and clears it in one step, so showing the window a second time
    // does not start another run.
    if (std::exchange(_sync_on_start_pending, false)) {
        // From the event loop, with the window on screen.
        QTimer::singleShot(0, this, [this] { on_quick_sync(); });
    }
}

void ApplicationController::wire_update_manager() {
    MainWindow& window = *_main_window;
    _update_manager = new UpdateManager(_config, _workers, *_update_options, &window);
    // The notice belongs to the manager and the manager to the window, so deleting the window
    // takes both along.
    new UpdateNotice(*_update_manager, window, _update_manager);
}

// Two signs are needed: the window knows of a quit before cleanup() has begun, and _cleaning_up
// still holds when there is no window left to ask.
bool ApplicationController::is_quitting() const {
    return _cleaning_up || (_main_window && _main_window->is_quitting());
}

void ApplicationController::raise_main_window() {
    // A second start while the quit waits for a sync: the window is gone, the notice says why.
    if (is_quitting()) {
        if (_cloud_sync) _cloud_sync->bring_up_finishing_sync();
        return;
    }
    if (_main_window) _main_window->restore_window();
}

// Puts the palette's entries together: hosts, actions, then pages. The hosts come from a cache;
// the rest is made anew at each opening because it depends on the lock state and on which pages
// exist.
QList<PaletteItem> ApplicationController::build_palette_items() {
    if (_palette_hosts_stale) {
        // Reading every host takes long in a large vault: done again only after hosts changed.
        _palette_hosts = _open_connection ? host_palette_items(_vault->hosts().list_hosts(), _open_connection)
                                          : QList<PaletteItem>();
        _palette_hosts_stale = false;
    }
    // This is a copy, so the entries added below do not end up in the cache and pile up from one
    // opening to the next.
    QList<PaletteItem> items = _palette_hosts;
    PaletteItem settings;
    settings.title = QStringLiteral("Settings");
    settings.category = QStringLiteral("Action");
    settings.action = [this] { open_settings(); };
    items << settings;
    if (_vault_page) {
        PaletteItem new_host;
        new_host.title = QStringLiteral("New Host");
        new_host.category = QStringLiteral("Action");
        new_host.action = [this] {
            // Asked again, because the entry is run later than it was made and the page may have
            // gone in between.
            if (!_vault_page) return;
            _main_window->top_bar()->navigate_to(TopBar::PAGE_VAULT);
            _vault_page->new_host();
        };
        items << new_host;
    }
    if (_vault_unlock && !_credential_store->is_unlocked()) {
        PaletteItem unlock;
        unlock.title = QStringLiteral("Unlock Vault");
        unlock.category = QStringLiteral("Action");
        unlock.action = [this] { unlock_vault(); };
        items << unlock;
    }
    const std::pair<const char*, int> pages[] = {{"Vault", TopBar::PAGE_VAULT},
                                                 {"Connections", TopBar::PAGE_CONNECTIONS},
                                                 {"SFTP", TopBar::PAGE_SFTP},
                                                 {"Tunneling", TopBar::PAGE_PORT_FORWARD}};
    for (const auto& [title, index] : pages) {
        PaletteItem page;
        page.title = QString::fromUtf8(title);
        // The shown key is the page's index plus one: index 0 reads "Ctrl+1". The keys themselves
        // are bound in build_main_window(), so a change in the page order has to be made there as
        // well.
        page.subtitle = QStringLiteral("Ctrl+%1").arg(index + 1);
        page.category = QStringLiteral("Page");
        page.action = [this, index = index] {
            if (_main_window) _main_window->go_to_page(index);
        };
        items << page;
    }
    return items;
}

// Just marks the cache. A hundred changes in a row cost one reading of the hosts, at the next
// opening of the palette.
void ApplicationController::note_hosts_changed() {
    _palette_hosts_stale = true;
}

// Shows the settings and stays in the dialog's own event loop until it is closed. Changes to the
// terminal and the appearance take effect while it is still open, through the two signals
// connected below.
void ApplicationController::open_settings() {
    MainWindow& window = *_main_window;
    SettingsServices services;
    services.credential_store = _credential_store.get();
    services.update_manager = _update_manager;
    services.sync_engine = _sync_engine.get();
    // The dialog may outlive this call until its force push reports: the link goes with it.
    auto* restore_sync = new EngineRestoreLink(*_sync_engine, _config);
    services.restore_sync = restore_sync;
    services.token_store = _sync_tokens.get();
    services.providers = _provider_settings.get();
    services.undo_offer = _undo_offer;
    auto* dialog = new SettingsDialog(_config, _workers, services, &window);
    // Connected without a receiver object, so it works however long after this call the dialog is
    // destroyed. The link is a plain pointer that nothing else deletes.
    connect(dialog, &QObject::destroyed, [restore_sync] { delete restore_sync; });
    connect(dialog, &SettingsDialog::terminal_settings_changed, this, [this] {
        if (_connections_page) _connections_page->refresh_terminal_config();
    });
    connect(dialog, &SettingsDialog::appearance_settings_changed, &window,
            [this, &window] { window.schedule_appearance(_config); });
    dialog->exec();
    // The dialog decides from here on when it goes away, so it is not used again below.
    dialog->release();
    // A restore quits from inside the dialog: the services may be closed by now.
    if (window.is_quitting()) return;
    // An account may have been connected or removed in the dialog.
    window.top_bar()->set_cloud_visible(is_cloud_connected());
}

// The entries are built at each opening, so an entry such as "Unlock Vault" is gone once the vault
// is open.
void ApplicationController::show_palette() {
    if (!_palette) return;
    _palette->set_items(build_palette_items());
    _palette->show_palette();
}

// Goes by the window's real state instead of a flag of its own, so the key, the page's button and
// the window's bar can be mixed freely. Entering moves to the connections page, since the top bar
// that leads elsewhere is hidden; leaving stays there.
void ApplicationController::toggle_fullscreen() {
    MainWindow& window = *_main_window;
    if (window.isFullScreen()) {
        window.showNormal();
        window.top_bar()->show();
        window.set_fullscreen_bar_visible(false);
        if (_connections_page) _connections_page->set_tab_bar_visible(true);
        return;
    }
    window.top_bar()->hide();
    if (_connections_page) _connections_page->set_tab_bar_visible(false);
    window.top_bar()->navigate_to(TopBar::PAGE_CONNECTIONS);
    window.showFullScreen();
    window.set_fullscreen_bar_visible(true);
}

QCoro::Task<> ApplicationController::cleanup() {
    application_controller_log.info("Cleaning up resources…");
    // Set before the first suspension, so is_quitting() holds from here to the end, and a second
    // start of the program brings up the notice instead of the window.
    _cleaning_up = true;
    if (_cloud_sync) _cloud_sync->begin_quit();
    // Before any step, whatever fails later: a worker waiting on a host-key question would hold the
    // final wait for the workers up to the question's limit.
    if (_connections_page) _connections_page->reject_host_key_questions();
    // The actions are named in the order of the struct's fields, as the language demands, which is
    // not the order they run in; shutdown_sequence() sets that. They capture the controller, and
    // several use its services untested, so it must stay alive and create_core_services() must
    // have run.
    CleanupSequence sequence = shutdown_sequence({
        .close_connections =
            [this] {
                // The connections close first, and then the history entries still open are marked
                // as ended. That writes to the database, which is why this cannot move behind the
                // final steps.
                _connection_pool->close_all();
                _history->record_disconnect_all_open();
            },
        .wait_for_workers = [this] { return CleanupSequence::wait_for_workers(_workers); },
        .lock_credentials = [this] { _credential_store->lock(); },
        .close_database = [this] { _vault->close(); },
        .shut_sync_engine = [this]() -> QCoro::Task<> {
            // Without a cloud sync there is no run to end and no engine to shut; the same test
            // stands in the other two steps that use it.
            if (!_cloud_sync) co_return;
            QCoro::Task<> shutting = _cloud_sync->shut_down();
            co_await std::move(shutting);
        },
        .stop_update_checker =
            [this] {
                if (_update_manager) _update_manager->stop();
            },
        .stop_tunnels = [this]() -> QCoro::Task<> { co_await _tunnel_engine->stop_all_async(); },
        .save_pending_edits =
            [this] {
                // An unlock question still open ends unanswered: its loop would outlive the services.
                if (_vault_unlock && _vault_unlock->dialog()) _vault_unlock->dialog()->reject();
                if (_vault_page) _vault_page->save_pending_edits();
            },
        .sync_on_close = [this]() -> QCoro::Task<> {
            if (!_cloud_sync) co_return;
            QCoro::Task<> closing = _cloud_sync->sync_on_close();
            co_await std::move(closing);
        },
        .end_sftp_sessions = [this]() -> QCoro::Task<> {
            if (_sftp_page) co_await _sftp_page->close_all_async();
        },
        .end_running_sync = [this]() -> QCoro::Task<> {
            if (!_cloud_sync) co_return;
            // The re-unlock question holds the run inside its modal loop, behind a window about to go.
            if (_vault_key_prompts) {
                // The question goes first, because the run cannot finish while it waits for the
                // answer: waiting for the run alone would wait for the user. The quit's own
                // deadline limits the time given to it.
                QCoro::Task<> answering = _vault_key_prompts->end_open_question(_cloud_sync->quit_deadline());
                co_await std::move(answering);
            }
            QCoro::Task<> ending = _cloud_sync->end_running_sync();
            co_await std::move(ending);
        },
    });
    // The sequence is a local of this coroutine and stays alive with it across every suspension,
    // along with the actions it holds.
    co_await sequence.run();
}

}  // namespace marivelt
