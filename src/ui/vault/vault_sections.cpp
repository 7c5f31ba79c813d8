/*
 * Turns the services in a VaultServices into the widgets of a vault page, and runs the modal
 * dialogs that edit or delete a group. A section builder tests the pointers it is about to
 * dereference and falls back to a placeholder; otherwise it returns the view with a closure that
 * refreshes it. Those closures hold bare pointers, so they may be called only while their widget
 * lives. The group functions work inside run_vault_guarded and report a stored change through a
 * local flag, since the guard's own result says merely that nothing was thrown.
 */
#include "ui/vault/vault_sections.h"

#include "core/records/host_manager.h"
#include "ui/vault/activity/history_view.h"
#include "ui/vault/activity/known_hosts_view.h"
#include "ui/vault/activity/port_forward_view.h"
#include "ui/vault/hosts/group_delete_dialog.h"
#include "ui/vault/hosts/group_editor.h"
#include "ui/vault/hosts/host_editor_content.h"
#include "ui/vault/hosts/host_editor_form.h"
#include "ui/vault/identities/identities_view.h"
#include "ui/vault/keys/keychain_view.h"
#include "ui/vault/placeholder_section.h"
#include "ui/vault/snippets/snippet_list_view.h"
#include "ui/vault/vault_page.h"
#include "ui/vault/vault_slot_guard.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace marivelt {

namespace {

// The empty braces leave refresh unset, which makes is_real() false. Calling an empty
// std::function throws, so a caller tests that first.
VaultSection placeholder(const QString& name, VaultPage& page) {
    return {new PlaceholderSection(name, &page), {}};
}

}  // namespace

// Each builder below swaps in its real view once that view is part of the build.

VaultSection build_snippets_section(const VaultServices& services, VaultLockState lock, VaultPage& page) {
    if (!services.snippet_manager) return placeholder(QStringLiteral("Snippets"), page);
    auto* view = new SnippetListView(*services.snippet_manager, lock, &page);
    QObject::connect(view, &SnippetListView::snippet_run_requested, &page, &VaultPage::snippet_run_requested);
    QObject::connect(view, &SnippetListView::snippet_broadcast_requested, &page,
                     &VaultPage::snippet_broadcast_requested);
    return {view, [view] { view->refresh(); }};
}

VaultSection build_keychain_section(const VaultServices& services, VaultLockState lock, VaultPage& page) {
    // All four are dereferenced below, so one missing service is enough for the placeholder, even
    // with the other three set.
    if (!services.credential_store || !services.identities || !services.keychain || !services.workers)
        return placeholder(QStringLiteral("Keychain"), page);
    auto* view = new KeychainView(*services.keychain, *services.credential_store, *services.identities,
                                  *services.workers, lock.locked(), &page);
    return {view, [view] { view->refresh(); }};
}

VaultSection build_identities_section(const VaultServices& services, VaultPage& page) {
    if (!services.credential_store || !services.identities || !services.keychain || !services.workers)
        return placeholder(QStringLiteral("Identities"), page);
    auto* view = new IdentitiesView(*services.credential_store, *services.identities, *services.keychain,
                                    *services.workers, &page);
    // The pool is not part of the check above, so this pointer may be null.
    view->set_connection_pool(services.connection_pool);
    return {view, [view] { view->refresh(); }};
}

VaultSection build_known_hosts_section(const VaultServices& services, VaultLockState lock, VaultPage& page) {
    if (!services.known_hosts) return placeholder(QStringLiteral("Trusted Hosts"), page);
    auto* view = new KnownHostsView(*services.known_hosts, lock, &page);
    return {view, [view] { view->refresh(); }};
}

VaultSection build_port_forward_section(const VaultServices& services, VaultLockState lock, VaultPage& page) {
    if (!services.pf_manager) return placeholder(QStringLiteral("Port Forwarding"), page);
    // Only pf_manager decides between view and placeholder; tunnel_engine is handed on as a
    // pointer that may be null.
    auto* view = new PortForwardView(*services.pf_manager, services.host_manager, lock, services.tunnel_engine, &page);
    return {view, [view] { view->refresh(); }};
}

VaultSection build_history_section(const VaultServices& services, VaultLockState lock, VaultPage& page) {
    if (!services.history_manager) return placeholder(QStringLiteral("History"), page);
    auto* view = new HistoryView(*services.history_manager, lock, &page);
    return {view, [view] { view->refresh(); }};
}

// Has no placeholder: the optional services go in as pointers, null included. The closures fill
// HostEditorSlot by position, and flush, reload and focus share one signature, so swapping two of
// them would still compile.
HostEditorSlot build_host_editor(const VaultServices& services, VaultPage& page) {
    auto* editor = new HostEditorContent(services.host_manager, services.credential_store, services.identities,
                                         services.keychain, &page);
    editor->set_tunnels(services.tunnel_engine, services.pf_manager);
    QObject::connect(editor, &HostEditorContent::host_saved, &page, &VaultPage::on_host_saved);
    QObject::connect(editor, &HostEditorContent::host_deleted, &page, &VaultPage::on_host_deleted);
    QObject::connect(editor, &HostEditorContent::identity_created, &page, &VaultPage::on_identity_created);
    QObject::connect(editor, &HostEditorContent::connect_requested, &page, &VaultPage::connect_requested);
    return {editor,
            [editor](int host_id) { editor->load_host(host_id); },
            [editor] { editor->flush(); },
            [editor] { editor->reload(); },
            [editor] { editor->form()->label()->setFocus(Qt::OtherFocusReason); },
            [editor] { return static_cast<int>(editor->host_id().value_or(0)); }};
}

// Without a group_id the editor gets an empty optional instead of a group. With one, the group is
// read from the current list, not taken from the caller.
bool run_group_editor(const VaultServices& services, std::optional<int> group_id, QWidget* parent) {
    bool saved = false;
    run_vault_guarded("edit a group", [&] {
        std::optional<Group> group;
        if (group_id) {
            for (const Group& existing : services.host_manager.list_groups()) {
                if (existing.id == *group_id) group = existing;
            }
            // Leaves only the lambda: an id that is no longer listed opens no dialog, and the
            // function returns false.
            if (!group) return;
        }
        GroupEditor editor(services.host_manager, group, parent);
        // The signal sets the flag, not the result of exec(), so a save still counts if something
        // throws after it.
        QObject::connect(&editor, &GroupEditor::group_saved, [&saved] { saved = true; });
        editor.exec();
    });
    return saved;
}

bool run_group_deletion(const VaultServices& services, int group_id, QWidget* parent) {
    bool deleted = false;
    run_vault_guarded("delete a group", [&] {
        HostManager& hosts = services.host_manager;
        // One snapshot serves the whole call. The iterator found next points into it, so the
        // vector must stay unchanged while group is in use.
        const std::vector<Group> groups = hosts.list_groups();
        const auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == group_id; });
        if (group == groups.end()) return;
        const int host_count = static_cast<int>(hosts.list_host_rows(1, group_id).size());
        std::vector<std::int64_t> below = HostManager::descendant_group_ids(groups, group_id);
        std::vector<Group> destinations;
        // Hosts can't move into a group that goes away with this one. With groups 1, 2 (under 1)
        // and 3, deleting 1 makes below {2} and leaves 3 as the one destination.
        for (const Group& candidate : groups) {
            if (candidate.id == group_id || std::find(below.begin(), below.end(), *candidate.id) != below.end())
                continue;
            destinations.push_back(candidate);
        }
        GroupDeleteDialog::Subgroups subgroups;
        // The same groups from the other side: just those in below. Their hosts are summed apart
        // from host_count, which covers the group itself.
        for (const Group& candidate : groups) {
            if (!candidate.id || std::find(below.begin(), below.end(), *candidate.id) == below.end()) continue;
            subgroups.names << candidate.name;
            subgroups.host_count += static_cast<int>(hosts.list_host_rows(1, *candidate.id).size());
        }
        GroupDeleteDialog dialog(group->name, host_count, destinations, subgroups, parent);
        if (dialog.exec() != QDialog::Accepted) return;
        // Reached only after the dialog was accepted. The flag follows the call, so a deletion
        // that throws is logged by the guard and reported as false.
        hosts.delete_group_tree(group_id, dialog.destination_group_id());
        deleted = true;
    });
    return deleted;
}

}  // namespace marivelt
