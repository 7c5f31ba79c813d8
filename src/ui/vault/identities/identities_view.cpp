/*
 * Shows stored identities as rows and opens the dialogs that create, edit, reveal or delete them.
 * Row signals carry only an id, and the record is read again from the identity manager when a menu
 * or dialog needs it. A stored change or a deletion ends in refresh(), which rebuilds the whole
 * list. Creating, editing, deleting and changing the master password first pass check_unlocked(),
 * while the password entry is offered only if the store is open when the context menu is built.
 */
#include "ui/vault/identities/identities_view.h"

#include "base/constants.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "ui/dialogs/change_master_password_dialog.h"
#include "ui/themes/readable_color.h"
#include "ui/vault/identities/identity_editor.h"
#include "ui/vault/identities/identity_list_item.h"
#include "ui/vault/identities/password_view_dialog.h"
#include "ui/vault/vault_item_list.h"
#include "ui/vault/vault_section_toolbar.h"
#include "ui/widgets/empty_state.h"
#include "utils/logger.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger identities_view_log("marivelt.ui.vault.identities_view");

// The type must use a secret and a non-empty encrypted one must be stored. A "key" or "agent"
// identity gives false even if an encrypted value is still attached to it.
bool has_viewable_password(const Identity& identity) {
    const bool type_has_password =
        identity.auth_type == QLatin1String("password") || identity.auth_type == QLatin1String("key+passphrase");
    return type_has_password && identity.encrypted_password && !identity.encrypted_password->isEmpty();
}

}  // namespace

IdentitiesView::IdentitiesView(CredentialStore& credential_store, IdentityManager& identities, Keychain& keychain,
                               WorkerPool& workers, QWidget* parent)
    : QWidget(parent), _store(credential_store), _identities(identities), _keychain(keychain), _workers(workers) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_toolbar());

    _list = new VaultItemList(this);
    layout->addWidget(_list, 1);

    _empty = new EmptyState(QStringLiteral("No Identities"),
                            QStringLiteral("Create identities to store usernames and credentials for your hosts."),
                            QStringLiteral("New Identity"), QStringLiteral("identities.svg"), _list->content());
    _list->set_empty_state(_empty);
    connect(_empty, &EmptyState::action_clicked, this, &IdentitiesView::new_identity);
    // Last, since refresh() fills _list and may ask it to show the empty state set above.
    refresh();
}

QWidget* IdentitiesView::build_toolbar() {
    auto* toolbar = new VaultSectionToolbar(
        QStringLiteral("Identities"), QStringLiteral("identitiesToolbar"),
        [] {
            // All four colours go in by one arg() call, matched by number and not by place in the
            // text: %2 appears first but takes the second argument.
            return QStringLiteral(
                       "QPushButton#changePwdBtn { background: transparent; color: %2; border: 1px solid %1;"
                       " border-radius: 6px; font-size: 12px; padding: 6px 12px; }"
                       "QPushButton#changePwdBtn:hover { background: %3; color: %4; }")
                .arg(Colors::BORDER, quiet_text(), Colors::BG_HOVER, Colors::TEXT_PRIMARY);
        },
        this);
    QHBoxLayout* row = toolbar->row_layout();

    _new_button = new QPushButton(QStringLiteral("New Identity"), toolbar);
    _new_button->setObjectName(QStringLiteral("newIdentityBtn"));
    _new_button->setProperty("cssClass", QStringLiteral("primary"));
    _new_button->setCursor(Qt::PointingHandCursor);
    connect(_new_button, &QPushButton::clicked, this, &IdentitiesView::new_identity);
    row->addWidget(_new_button);
    _toolbar_row = row;
    // Needs _new_button and _toolbar_row, so it runs after both are set; if the vault is already
    // open, it also adds the second button here.
    show_lock_state();
    return toolbar;
}

void IdentitiesView::show_lock_state() {
    const bool unlocked = _store.is_unlocked();
    // Created at most once, on the first call that finds the vault open. Later calls just switch
    // it on or off, so locking and unlocking never adds a second button.
    if (unlocked && !_change_button) {
        _change_button = new QPushButton(QStringLiteral("Change Password"), _new_button->parentWidget());
        _change_button->setObjectName(QStringLiteral("changePwdBtn"));
        _change_button->setCursor(Qt::PointingHandCursor);
        connect(_change_button, &QPushButton::clicked, this, &IdentitiesView::change_master_password);
        // Centred in the row: a button of fixed height placed as is caps the row's height at its own,
        // which cuts "New Identity" at large fonts.
        _toolbar_row->addWidget(_change_button, 0, Qt::AlignVCenter);
    }
    if (_change_button) _change_button->setEnabled(unlocked);
    _new_button->setEnabled(unlocked);
    _new_button->setToolTip(unlocked ? QString()
                                     : QStringLiteral("Vault is locked — enter master password at startup"));
}

void IdentitiesView::refresh() {
    show_lock_state();
    _list->clear_rows();
    const std::vector<Identity> identities = _identities.list_identities();
    if (identities.empty()) return _list->show_empty();
    for (const Identity& identity : identities) {
        auto* row = new IdentityListItem(identity, _list->content());
        connect(row, &IdentityListItem::clicked, this, &IdentitiesView::edit_identity);
        connect(row, &IdentityListItem::context_menu_requested, this, &IdentitiesView::show_context_menu);
        _list->add_row(row);
    }
}

// Brings the toolbar up to date first, since the lock state may have changed after the last
// refresh, then warns the user if the vault is locked. Callers must stop on false.
bool IdentitiesView::check_unlocked() {
    show_lock_state();
    if (_store.is_unlocked()) return true;
    QMessageBox::warning(this, QStringLiteral("Vault Locked"),
                         QStringLiteral("The vault is locked. Enter the master password at startup\n"
                                        "to create or edit identities."));
    return false;
}

void IdentitiesView::new_identity() {
    if (!check_unlocked()) return;
    IdentityEditor editor(_identities, _keychain, this);
    // The signal comes before the editor closes, so the list is rebuilt behind the still open
    // dialog; a cancelled dialog causes no rebuild.
    connect(&editor, &IdentityEditor::identity_saved, this, &IdentitiesView::refresh);
    editor.exec();
}

void IdentitiesView::edit_identity(std::int64_t id) {
    if (!check_unlocked()) return;
    IdentityEditor editor(_identities, _keychain, this, id);
    connect(&editor, &IdentityEditor::identity_saved, this, &IdentitiesView::refresh);
    editor.exec();
}

void IdentitiesView::show_context_menu(std::int64_t id, QPoint global_position) {
    // May be empty if the identity was deleted since the row was built; the menu then offers no
    // password entry, but Edit and Delete stay.
    const std::optional<Identity> identity = _identities.get_identity(id);
    QMenu menu(this);
    menu.addAction(QStringLiteral("Edit"), this, [this, id] { edit_identity(id); });
    if (identity && _store.is_unlocked() && has_viewable_password(*identity)) {
        // The action owns a copy of the record, taken after the check that there is one.
        menu.addAction(QStringLiteral("View Password"), this, [this, record = *identity] { view_password(record); });
    }
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete"), this, [this, id] { delete_identity(id); });
    menu.exec(global_position);
}

void IdentitiesView::view_password(const Identity& identity) {
    PasswordViewDialog dialog(_store, _identities, identity, this);
    // The pool is null until set_connection_pool() has been called; the dialog then skips its
    // shared-clipboard notice.
    dialog.set_connection_pool(_connection_pool);
    dialog.set_workers(&_workers);
    dialog.exec();
}

void IdentitiesView::delete_identity(std::int64_t id) {
    if (!check_unlocked()) return;
    const std::optional<Identity> identity = _identities.get_identity(id);
    // A record already gone still gets a question, with a neutral name in place of its label.
    const QString label = identity ? identity->label : QStringLiteral("this identity");
    // No is the default button, so pressing Return does not delete.
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Delete Identity"),
        QStringLiteral(
            "Are you sure you want to delete \"%1\"?\nHosts using this identity will need a new one assigned.")
            .arg(label),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    try {
        _identities.delete_identity(id);
    } catch (const std::exception& error) {
        identities_view_log.exception(error, "Deleting identity %d failed", id);
        QMessageBox::warning(this, QStringLiteral("Delete Failed"),
                             QStringLiteral("Could not delete the identity:\n%1").arg(QString::fromUtf8(error.what())));
        // Returns before the success log and refresh(), leaving the rows as they were.
        return;
    }
    identities_view_log.info("Deleted identity %d", id);
    refresh();
}

void IdentitiesView::change_master_password() {
    if (!check_unlocked()) return;
    ChangeMasterPasswordDialog dialog(_store, _workers, this);
    dialog.exec();
}

}  // namespace marivelt
