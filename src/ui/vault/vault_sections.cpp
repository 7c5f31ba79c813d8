#include "ui/vault/vault_sections.h"

#include "core/host_manager.h"
#include "ui/vault/history_view.h"
#include "ui/vault/identities_view.h"
#include "ui/vault/keychain_view.h"
#include "ui/vault/known_hosts_view.h"
#include "ui/vault/placeholder_section.h"
#include "ui/vault/port_forward_view.h"
#include "ui/vault/snippet_list_view.h"
#include "ui/vault/vault_page.h"
#include "ui/vault/vault_slot_guard.h"

#include <QInputDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace marivelt {

namespace {

VaultSection placeholder(const QString& name, VaultPage& page) {
    return {new PlaceholderSection(name, &page), {}};
}

}  // namespace

// Each builder below swaps in its real view once that view is part of the build.

VaultSection build_snippets_section(const VaultServices& services, bool vault_locked, VaultPage& page) {
    if (!services.snippet_manager) return placeholder(QStringLiteral("Snippets"), page);
    auto* view = new SnippetListView(*services.snippet_manager, vault_locked, &page);
    QObject::connect(view, &SnippetListView::snippet_run_requested, &page, &VaultPage::snippet_run_requested);
    QObject::connect(view, &SnippetListView::snippet_broadcast_requested, &page,
                     &VaultPage::snippet_broadcast_requested);
    return {view, [view] { view->refresh(); }};
}

VaultSection build_keychain_section(const VaultServices& services, bool locked, VaultPage& page) {
    if (!services.credential_store || !services.keychain || !services.workers)
        return placeholder(QStringLiteral("Keychain"), page);
    auto* view = new KeychainView(*services.keychain, *services.credential_store, *services.workers, locked, &page);
    return {view, [view] { view->refresh(); }};
}

VaultSection build_identities_section(const VaultServices& services, VaultPage& page) {
    if (!services.credential_store || !services.keychain || !services.workers)
        return placeholder(QStringLiteral("Identities"), page);
    auto* view = new IdentitiesView(*services.credential_store, *services.keychain, *services.workers, &page);
    return {view, [view] { view->refresh(); }};
}

VaultSection build_known_hosts_section(const VaultServices& services, bool vault_locked, VaultPage& page) {
    if (!services.known_hosts) return placeholder(QStringLiteral("Trusted Hosts"), page);
    auto* view = new KnownHostsView(*services.known_hosts, vault_locked, &page);
    return {view, [view] { view->refresh(); }};
}

VaultSection build_port_forward_section(const VaultServices& services, bool vault_locked, VaultPage& page) {
    if (!services.pf_manager) return placeholder(QStringLiteral("Port Forwarding"), page);
    auto* view =
        new PortForwardView(*services.pf_manager, services.host_manager, vault_locked, services.tunnel_engine, &page);
    return {view, [view] { view->refresh(); }};
}

VaultSection build_history_section(const VaultServices& services, bool vault_locked, VaultPage& page) {
    if (!services.history_manager) return placeholder(QStringLiteral("History"), page);
    auto* view = new HistoryView(*services.history_manager, vault_locked, &page);
    return {view, [view] { view->refresh(); }};
}

HostEditorSlot build_host_editor(const VaultServices&, VaultPage& page) {
    auto* editor = new QWidget(&page);
    auto* column = new QVBoxLayout(editor);
    auto* label = new PlaceholderSection(QStringLiteral("Host editor"), editor);
    column->addWidget(label);
    return {editor, [](int) {}};
}

// Until the group editor is in the build, a new group or a new name is asked in a
// plain name prompt.
bool run_group_editor(const VaultServices& services, std::optional<int> group_id, QWidget* parent) {
    bool saved = false;
    run_vault_guarded("edit a group", [&] {
        std::optional<Group> group;
        if (group_id) {
            for (const Group& existing : services.host_manager.list_groups()) {
                if (existing.id == *group_id) group = existing;
            }
            if (!group) return;
        }
        bool accepted = false;
        const QString name =
            QInputDialog::getText(parent, group ? QStringLiteral("Edit Group") : QStringLiteral("New Group"),
                                  QStringLiteral("Name"), QLineEdit::Normal, group ? group->name : QString(), &accepted)
                .trimmed();
        if (!accepted || name.isEmpty()) return;
        if (group) {
            group->name = name;
            services.host_manager.update_group(*group);
        } else {
            Group created;
            created.name = name;
            services.host_manager.create_group(created);
        }
        saved = true;
    });
    return saved;
}

bool run_group_deletion(const VaultServices&, int, QWidget*) {
    return false;
}

}  // namespace marivelt
