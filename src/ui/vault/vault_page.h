#pragma once

#include "ui/vault/vault_lock_state.h"
#include "ui/vault/vault_sections.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <vector>

class QStackedWidget;

namespace marivelt {

class HostListWidget;
class Sidebar;
class SlidePanel;

// The main window's page of stored records: the icon rail, the stack of seven sections
// and the slide-in host editor. It relays the sections' requests to the application.
class VaultPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int EDITOR_WIDTH = 420;

    VaultPage(HostManager& host_manager, CredentialStore* credential_store = nullptr,
              IdentityManager* identities = nullptr, Keychain* keychain = nullptr,
              KnownHostsManager* known_hosts = nullptr, SnippetManager* snippet_manager = nullptr,
              HistoryManager* history_manager = nullptr, PortForwardManager* pf_manager = nullptr,
              ConnectionPool* connection_pool = nullptr, WorkerPool* workers = nullptr, ConfigManager* config = nullptr,
              TunnelEngine* tunnel_engine = nullptr, QWidget* parent = nullptr);
    ~VaultPage() override;

    // Selects a section by its key as a rail click would; an unknown key changes nothing.
    void go_to_section(const QString& key);
    // Reloads every real section from its manager.
    void refresh_sections();
    // The host list's new host; the section stays as it is.
    void new_host();
    // Writes the host editor's pending change at once (before the database closes).
    void save_pending_edits();
    // The credential store was locked or unlocked while the page is open (a sync changed the vault key,
    // the re-unlock opened it again): every section shows the new state at once, and a locked vault closes
    // the host editor after writing its pending change.
    void follow_lock_state();
    QWidget* host_editor() const { return _editor.widget; }

    // The store's state now; locked without a store.
    bool vault_locked() const { return _lock.locked(); }
    const VaultServices& services() const { return _services; }
    Sidebar* sidebar() const { return _sidebar; }
    QStackedWidget* stack() const { return _stack; }
    HostListWidget* host_list() const { return _host_list; }
    SlidePanel* editor_panel() const { return _editor_panel; }
    QWidget* section(const QString& key) const;
    bool section_is_real(const QString& key) const;

    // Relays for the sections' and the editor's requests.
    void on_host_saved();
    void on_host_deleted(int host_id);
    void on_identity_created();

Q_SIGNALS:
    void connect_requested(int host_id);
    void sftp_requested(int host_id);
    void snippet_run_requested(const QString& text);
    void snippet_broadcast_requested(const QString& text);
    // The host list read the hosts again, since they may have changed.
    void hosts_changed();
    // A host was deleted here (its list's menu or key, or its editor); holders of its id forget it.
    void host_deleted(int host_id);

private:
    void add_section(const QString& key, VaultSection section);
    // Reloads one section when it is built.
    void refresh_section(const QString& key);
    void on_section_changed(const QString& key);
    void on_host_selected(int host_id);

    VaultServices _services;
    const VaultLockState _lock;
    Sidebar* _sidebar = nullptr;
    QStackedWidget* _stack = nullptr;
    HostListWidget* _host_list = nullptr;
    SlidePanel* _editor_panel = nullptr;
    HostEditorSlot _editor;
    QHash<QString, int> _section_index;
    std::vector<VaultSection> _sections;
};

}  // namespace marivelt
