#pragma once

#include "ui/settings/pending_work.h"

#include <QDialog>

class QListWidget;
class QStackedWidget;

namespace marivelt {

class ConfigManager;
class CredentialStore;
struct ProviderSettings;
class PreSyncUndoNotice;
class RestoreSyncLink;
class SyncEngine;
class SyncTokenStore;
class UpdateManager;
class WorkerPool;

// The services the pages reach besides the configuration; each may be absent.
struct SettingsServices {
    SyncEngine* sync_engine = nullptr;            // the Sync page
    UpdateManager* update_manager = nullptr;      // the Updates page
    SyncTokenStore* token_store = nullptr;        // the Sync page
    CredentialStore* credential_store = nullptr;  // the Sync page; the Backup page checks a restore against it
    RestoreSyncLink* restore_sync = nullptr;      // the Backup page's view of the sync engine
    const ProviderSettings* providers = nullptr;  // the Sync page's services; none: the build's
    PreSyncUndoNotice* undo_offer = nullptr;      // the Sync page: records a full pull replaced
};

// The one place where preferences change: a sidebar of categories over a stack of pages.
// Every page saves each change at once, so there is no OK or Cancel. Built on the heap
// for each opening: after its modal run the opener calls release(), and the dialog goes
// once the work its pages started (an archive, the upload after a restore, a manual update
// check) has reported.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    // Sidebar rows; row n shows page n.
    enum Row { GENERAL, TERMINAL, APPEARANCE, CLIPBOARD, KEY_BINDINGS, SYNC, UPDATES, BACKUP, ABOUT, ROW_COUNT };

    SettingsDialog(ConfigManager& config, WorkerPool& workers, const SettingsServices& services = {},
                   QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // Deletes the dialog now, or once the pages' pending work has reported.
    void release();

    QListWidget* sidebar() const { return _sidebar; }
    QStackedWidget* pages() const { return _stack; }
    // The page itself, inside the scroll area that the stack shows for it.
    QWidget* page(Row row) const;
    // Pages that start work which outlives the dialog hold this.
    PendingWork pending_work() const { return _pending; }

Q_SIGNALS:
    // Once per saved change of the Terminal and the Appearance page.
    void terminal_settings_changed();
    void appearance_settings_changed();

private:
    void build_sidebar();
    void add_page(const QString& title, QWidget* page);
    // The pages of other subsystems, each built in one place.
    QWidget* build_sync_page();
    QWidget* build_updates_page();

    ConfigManager& _config;
    WorkerPool& _workers;
    SettingsServices _services;
    PendingWork _pending;
    bool _released = false;
    QListWidget* _sidebar = nullptr;
    QStackedWidget* _stack = nullptr;
};

}  // namespace marivelt
