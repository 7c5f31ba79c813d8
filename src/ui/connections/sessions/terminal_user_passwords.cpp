/*
 * Keeps the password menus of terminals in step with the vault and answers their requests. A menu
 * gets its entries when its terminal is wired, and all open terminals of a host get them anew
 * after the manage dialog closes. Menus carry only id, label and username; the password itself is
 * decrypted when a paste asks for it.
 */
#include "ui/connections/sessions/terminal_user_passwords.h"

#include "core/records/host_user_password_manager.h"
#include "core/secrets/credential_store.h"
#include "protocols/base.h"
#include "ui/connections/sessions/user_passwords_dialog.h"
#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_panel.h"
#include "ui/connections/tabs/tab_registry.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QPointer>

namespace marivelt {

namespace {

const Logger terminal_user_passwords_log("marivelt.ui.connections.connections_page");

}  // namespace

TerminalUserPasswords::TerminalUserPasswords(CredentialStore& credential_store, HostUserPasswordManager& user_passwords,
                                             TabRegistry& tabs, QWidget& dialog_parent, QObject* parent)
    : QObject(parent),
      _credential_store(credential_store),
      _user_passwords(user_passwords),
      _tabs(tabs),
      _dialog_parent(dialog_parent) {}

// An empty list and no list differ for the callers: an empty one replaces the menu's entries,
// while a failed listing leaves the menu as it was.
std::optional<QList<TerminalUserPassword>> TerminalUserPasswords::entries_of(std::int64_t host_id) const {
    try {
        QList<TerminalUserPassword> entries;
        for (const HostUserPassword& entry : _user_passwords.list_user_passwords(host_id))
            entries.append({static_cast<int>(entry.id.value_or(0)), entry.label, entry.username});
        return entries;
    } catch (const std::exception& failure) {
        terminal_user_passwords_log.exception(failure, "Cannot list the user passwords of host %lld",
                                              static_cast<long long>(host_id));
        return std::nullopt;
    }
}

// Meant to run once per terminal: a second call would connect the handlers again, and one paste
// request would send the password twice.
void TerminalUserPasswords::wire(TerminalWidget* terminal, std::int64_t host_id) {
    const bool unlocked = _credential_store.is_unlocked();
    terminal->set_vault_unlocked(unlocked);
    // The vault's state is read once, here; with a locked vault no entries are loaded.
    if (unlocked) {
        if (const std::optional<QList<TerminalUserPassword>> entries = entries_of(host_id))
            terminal->set_user_passwords(*entries);
    }
    QPointer<TerminalWidget> view(terminal);
    connect(terminal, &TerminalWidget::paste_user_password_requested, this, [this, view](int entry_id) {
        if (view) paste(view, entry_id);
    });
    connect(terminal, &TerminalWidget::manage_user_passwords_requested, this, [this, host_id] { manage(host_id); });
}

void TerminalUserPasswords::paste(TerminalWidget* terminal, int entry_id) {
    std::optional<QString> password;
    try {
        password = _user_passwords.get_decrypted_user_password(entry_id);
    } catch (const std::exception& failure) {
        terminal_user_passwords_log.warning("Cannot read user password %d: %s", entry_id, error_text(failure));
        return;
    }
    // Without this check an empty password would send a bare newline. A password "abc" goes out as
    // four bytes, the newline last.
    if (!password || password->isEmpty()) return;
    // Written to this terminal's own connection only, never broadcast.
    if (AbstractConnection* connection = _tabs.connection_for_terminal(terminal))
        connection->send(password->toUtf8() + '\n');
}

void TerminalUserPasswords::manage(std::int64_t host_id) {
    {
        UserPasswordsDialog dialog(host_id, _user_passwords, &_dialog_parent);
        // Blocks until the dialog closes. Its result is not needed, since changes are stored while
        // it is open and the menus are reloaded either way.
        dialog.exec();
    }
    refresh_host(host_id);
}

void TerminalUserPasswords::refresh_host(std::int64_t host_id) {
    // Checked anew, as the vault's state may have changed since the terminals were wired; if it is
    // locked, the menus keep their entries.
    if (!_credential_store.is_unlocked()) return;
    const std::optional<QList<TerminalUserPassword>> entries = entries_of(host_id);
    if (!entries) return;
    for (auto it = _tabs.host_ids.cbegin(); it != _tabs.host_ids.cend(); ++it) {
        if (it.value() != host_id) continue;
        // A split tab fails this cast and is left to the loop below. With a tab of host 3 that has
        // a panel of host 5, a refresh for host 5 skips the tab here and updates just that panel
        // there.
        if (auto* terminal = qobject_cast<TerminalWidget*>(_tabs.sessions.value(it.key()).widget.data()))
            terminal->set_user_passwords(*entries);
    }
    // Each split panel by its own host, never by its tab's.
    for (const TabSession& session : std::as_const(_tabs.sessions)) {
        auto* container = qobject_cast<SplitContainer*>(session.widget.data());
        if (!container) continue;
        for (SplitPanel* panel : container->panels()) {
            if (panel->host_id() == host_id && panel->terminal()) panel->terminal()->set_user_passwords(*entries);
        }
    }
}

}  // namespace marivelt
