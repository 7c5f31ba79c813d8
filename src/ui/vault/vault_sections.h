#pragma once

#include "ui/vault/vault_lock_state.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace marivelt {

class ConfigManager;
class ConnectionPool;
class CredentialStore;
class HistoryManager;
class HostManager;
class IdentityManager;
class Keychain;
class KnownHostsManager;
class PortForwardManager;
class SnippetManager;
class TunnelEngine;
class VaultPage;
class WorkerPool;

// The services the vault page and its sections are built over; every one but the host
// manager may be absent.
struct VaultServices {
    HostManager& host_manager;
    CredentialStore* credential_store = nullptr;
    IdentityManager* identities = nullptr;
    Keychain* keychain = nullptr;
    KnownHostsManager* known_hosts = nullptr;
    SnippetManager* snippet_manager = nullptr;
    HistoryManager* history_manager = nullptr;
    PortForwardManager* pf_manager = nullptr;
    ConnectionPool* connection_pool = nullptr;
    WorkerPool* workers = nullptr;
    ConfigManager* config = nullptr;
    // When given, the tunnels section stops a rule's running tunnel before editing or deleting it.
    TunnelEngine* tunnel_engine = nullptr;
};

// One section of the vault page's stack. A placeholder has no refresh.
struct VaultSection {
    QWidget* widget = nullptr;
    std::function<void()> refresh;
    bool is_real() const { return static_cast<bool>(refresh); }
};

// The slide-in host editor: its widget, how it loads a host, writes a pending change at
// once (flush), shows the loaded host's stored state again (reload) and takes the keyboard
// to its first field (focus).
struct HostEditorSlot {
    QWidget* widget = nullptr;
    std::function<void(int host_id)> load_host;
    std::function<void()> flush;
    std::function<void()> reload;
    std::function<void()> focus;
    // The host the editor shows; 0 when none.
    std::function<int()> shown_host;
};

// One builder per section: each gives the real view when its services are there and the
// view exists in this build, otherwise the section's placeholder. A builder connects its
// view's requests to the page's relays (VaultPage's public slots).
VaultSection build_snippets_section(const VaultServices& services, VaultLockState lock, VaultPage& page);
VaultSection build_keychain_section(const VaultServices& services, VaultLockState lock, VaultPage& page);
VaultSection build_identities_section(const VaultServices& services, VaultPage& page);
VaultSection build_known_hosts_section(const VaultServices& services, VaultLockState lock, VaultPage& page);
VaultSection build_port_forward_section(const VaultServices& services, VaultLockState lock, VaultPage& page);
VaultSection build_history_section(const VaultServices& services, VaultLockState lock, VaultPage& page);
HostEditorSlot build_host_editor(const VaultServices& services, VaultPage& page);

// Group dialogs of the host list. Gives true when something was stored.
bool run_group_editor(const VaultServices& services, std::optional<int> group_id, QWidget* parent);
bool run_group_deletion(const VaultServices& services, int group_id, QWidget* parent);

}  // namespace marivelt
