/*
 * Lists the stored SSH keys and runs what can be done with them: generate, import, copy, export
 * and delete. The credential store is asked for the lock state at each step, and generating and
 * importing ask again after their dialogs, since a dialog's event loop may let the vault lock.
 * Generation is a coroutine: the pair is made on the worker pool, then stored and shown by the
 * view, with one flag barring a second run. Changes to the stored keys end in a refresh, which
 * rebuilds every row from the keychain.
 */
#include "ui/vault/keys/keychain_view.h"
#include "ui/vault/secrets/master_password_recheck.h"

#include "base/constants.h"
#include "core/database/database_error.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "ui/vault/keys/key_file_import.h"
#include "ui/vault/keys/key_list_item.h"
#include "ui/vault/keys/private_key_export_dialog.h"
#include "ui/vault/vault_item_list.h"
#include "ui/vault/vault_lock_state.h"
#include "ui/vault/vault_section_toolbar.h"
#include "ui/widgets/empty_state.h"
#include "ui/widgets/file_dialogs.h"
#include "utils/async_task.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger keychain_view_log("marivelt.ui.vault.keychain_view");

}  // namespace

// The lock flag passed in is ignored; the store is asked instead. The toolbar, list and empty
// state must all exist before the closing refresh, which touches each of them.
KeychainView::KeychainView(Keychain& keychain, CredentialStore& credential_store, const IdentityManager& identities,
                           WorkerPool& worker_pool, bool /*vault_locked*/, QWidget* parent)
    : QWidget(parent), _keychain(keychain), _store(credential_store), _identities(identities), _pool(worker_pool) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_toolbar());

    _list = new VaultItemList(this);
    _list->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    layout->addWidget(_list, 1);

    // Created without an action, because the lock state decides whether a button is offered; the
    // first refresh sets it.
    _empty = new EmptyState(QStringLiteral("No SSH Keys"),
                            QStringLiteral("Generate or import SSH keys to authenticate with servers."), std::nullopt,
                            QStringLiteral("keychain.svg"), _list->content());
    _list->set_empty_state(_empty);
    connect(_empty, &EmptyState::action_clicked, this, &KeychainView::generate);
    refresh();
}

QWidget* KeychainView::build_toolbar() {
    auto* toolbar = new VaultSectionToolbar(QStringLiteral("SSH Keys"), QStringLiteral("keysToolbar"), {}, this);
    QHBoxLayout* row = toolbar->row_layout();
    _import_button = new QPushButton(QStringLiteral("Import"), toolbar);
    _import_button->setObjectName(QStringLiteral("importBtn"));
    _generate_button = new QPushButton(QStringLiteral("Generate Key"), toolbar);
    _generate_button->setObjectName(QStringLiteral("generateKeyBtn"));
    _generate_button->setProperty("cssClass", QStringLiteral("primary"));
    for (QPushButton* button : {_import_button, _generate_button}) {
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
    }
    connect(_import_button, &QPushButton::clicked, this, &KeychainView::import_key);
    connect(_generate_button, &QPushButton::clicked, this, &KeychainView::generate);
    return toolbar;
}

bool KeychainView::locked() const {
    return !_store.is_unlocked();
}

// Brings the buttons, tooltips and empty state in line with the store. While a pair is being made
// in an unlocked vault, Import stays usable and Generate does not.
void KeychainView::show_lock_state() {
    const bool now_locked = locked();
    for (QPushButton* button : {_import_button, _generate_button}) {
        button->setEnabled(!now_locked && !(button == _generate_button && _generating));
        button->setToolTip(now_locked ? QString::fromUtf8(VAULT_LOCKED_TOOLTIP) : QString());
    }
    _empty->set_action(now_locked ? std::nullopt : std::optional<QString>(QStringLiteral("Generate Key")));
}

// Returns true when the caller must stop, with the box already shown. The buttons are updated
// first, so they stop offering the action if the vault was locked since they were last set.
bool KeychainView::refuse_when_locked(const QString& purpose) {
    show_lock_state();
    if (!locked()) return false;
    show_vault_locked_box(this, purpose);
    return true;
}

// Old rows are cleared before the keys are read, so both outcomes start from an empty list: either
// the empty state or one row per key.
void KeychainView::refresh() {
    show_lock_state();
    _list->clear_rows();
    const std::vector<SSHKey> keys = _keychain.list_keys();
    if (keys.empty()) return _list->show_empty();
    for (const SSHKey& key : keys) {
        auto* row = new KeyListItem(key, _list->content());
        connect(row, &KeyListItem::context_menu_requested, this, &KeychainView::show_context_menu);
        _list->add_row(row);
    }
}

void KeychainView::generate() {
    // A running generation is tested first, so a second click is dropped silently, without a box.
    if (_generating || refuse_when_locked(QStringLiteral("to generate keys."))) return;
    GenerateKeyDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    // Asked again: the dialog's event loop may have seen the vault locked, and making the pair takes seconds.
    if (refuse_when_locked(QStringLiteral("to generate keys."))) return;
    // Passed as a named value: this compiler destroys a temporary handed to a coroutine twice.
    const GenerateKeyDialog::Params params = dialog.get_params();
    start_task(generate_async(params));
}

QCoro::Task<> KeychainView::generate_async(GenerateKeyDialog::Params params) {
    // The dialog is modal, but a second start could still come through the empty state's button.
    if (_generating) co_return;
    // The view can be destroyed while the coroutine is suspended, so this pointer is tested before
    // members are used again.
    QPointer<KeychainView> self(this);
    set_generating(true);
    // A named job and an awaited assignment: temporaries inside a co_await expression are destroyed twice by
    // this compiler.
    auto job = [type = params.key_type, bits = params.bits, passphrase = params.passphrase] {
        // Runs on a worker with its own copies of the type, size and passphrase. The call is
        // static and nothing of the view is captured, so the job doesn't depend on the view
        // staying alive.
        return Keychain::make_key_pair(type, bits, passphrase);
    };
    QString failure;
    std::optional<Keychain::KeyPair> pair;
    try {
        // An error that surfaces here is turned into text instead of leaving the coroutine, so the
        // steps below still run and the Generate button is released.
        pair.emplace(co_await _pool.run(std::move(job)));
    } catch (const std::exception& error) {
        keychain_view_log.exception(error, "Failed to generate key");
        failure = QString::fromUtf8(error.what());
    }
    // Must come before the lock test, which already reads a member of the view.
    if (!self) co_return;
    // Making the pair takes long enough for the vault to be locked in between. The finished pair
    // is then dropped, not stored.
    if (pair && locked()) failure = QStringLiteral("The vault was locked meanwhile; the key was not stored.");
    if (pair && failure.isEmpty()) {
        try {
            // The passphrase is needed a second time: the job used it to make the pair, and here
            // it is handed over with the pair and the label.
            _keychain.store_key_pair(*pair, params.passphrase, params.label);
            keychain_view_log.info("Generated %s key: %s", params.key_type, params.label);
        } catch (const std::exception& error) {
            keychain_view_log.exception(error, "Failed to generate key");
            failure = QString::fromUtf8(error.what());
        }
    }
    if (!self) co_return;
    // Cleared before the refresh and before the message box, whose event loop would otherwise run
    // with the button still showing a generation in progress.
    set_generating(false);
    if (failure.isEmpty()) {
        refresh();
    } else {
        QMessageBox::warning(this, QStringLiteral("Key Generation Failed"),
                             QStringLiteral("The key could not be generated:\n%1").arg(failure));
    }
    // Sent after success and failure alike, in the latter case once the box is closed. A refused
    // second start or a destroyed view sends nothing.
    Q_EMIT generation_finished();
}

// The button follows the same rule as in show_lock_state, both flag and lock, so the two can run
// in either order. Disabling the empty state closes the other way to start a generation.
void KeychainView::set_generating(bool generating) {
    _generating = generating;
    _generate_button->setEnabled(!generating && !locked());
    _generate_button->setText(generating ? QStringLiteral("Generating…") : QStringLiteral("Generate Key"));
    _empty->setEnabled(!generating);
}

void KeychainView::import_key() {
    if (refuse_when_locked(QStringLiteral("to import keys."))) return;
    const QString path =
        ask_open_file_name(this, QStringLiteral("Import SSH Private Key"), QString(),
                           QStringLiteral("All Files (*);;PEM Files (*.pem);;Key Files (*.key *.id_rsa *.id_ed25519)"));
    // An empty path means the file dialog was cancelled and ends the import before the lock is
    // asked, so a cancel brings up no box.
    if (path.isEmpty() || refuse_when_locked(QStringLiteral("to import keys."))) return;
    // Failures were already shown by the import itself, so no result needs only that the list be
    // left as it is.
    if (import_key_file(_keychain, path, this)) refresh();
}

void KeychainView::show_context_menu(std::int64_t id, QPoint global_position) {
    show_lock_state();
    // No menu opens on a locked vault, and no box explains it, unlike with the toolbar buttons.
    if (locked()) return;
    QMenu menu(this);
    // The actions carry the id rather than the row or the key, so each looks the key up afresh.
    // They run while exec is still blocking, which keeps the menu on the stack valid.
    menu.addAction(QStringLiteral("Copy Public Key"), this, [this, id] { copy_public_key(id); });
    menu.addAction(QStringLiteral("Export Public Key"), this, [this, id] { export_public_key(id); });
    menu.addAction(QStringLiteral("Export Private Key"), this, [this, id] { export_private_key(id); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete"), this, [this, id] { delete_key(id); });
    menu.exec(global_position);
}

void KeychainView::copy_public_key(std::int64_t id) {
    const auto line = _keychain.export_public_key(id);
    if (!line) return;
    QApplication::clipboard()->setText(*line);
    keychain_view_log.info("Public key copied to clipboard");
}

void KeychainView::export_public_key(std::int64_t id) {
    // Fetched before a path is asked for, so a key that yields no public line never opens the file
    // dialog.
    const auto line = _keychain.export_public_key(id);
    if (!line) return;
    const QString path = ask_save_file_name(this, QStringLiteral("Export Public Key"), QStringLiteral("id_key.pub"),
                                            QStringLiteral("Public Key Files (*.pub);;All Files (*)"));
    if (path.isEmpty()) return;
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed export
    // leaves an existing file as it was.
    QSaveFile file(path);
    const QByteArray bytes = line->toUtf8();
    // The steps run in order and stop at the first failure. A short write counts as one: 300 of
    // 400 bytes never reaches the commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        keychain_view_log.error("Failed to export public key %d to %s: %s", id, path, file.errorString());
        QMessageBox::warning(this, QStringLiteral("Export Failed"),
                             QStringLiteral("Could not save the key:\n%1").arg(file.errorString()));
        return;
    }
    keychain_view_log.info("Public key exported to %s", path);
}

void KeychainView::export_private_key(std::int64_t id) {
    for (const SSHKey& key : _keychain.list_keys()) {
        // The key's id is optional; one without a value equals no id and is passed over.
        if (key.id != id) continue;
        PrivateKeyExportDialog dialog(_store, _keychain, key, this);
        dialog.set_workers(&_pool);
        // Blocks until the dialog closes. The list made for the loop lives as long, so the key
        // handed to the dialog stays valid; the pool has to be set before this call.
        dialog.exec();
        return;
    }
    keychain_view_log.warning("Key %d not found for private key export", id);
}

void KeychainView::delete_key(std::int64_t id) {
    // No is the default button, so a hasty Enter keeps the key.
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Delete Key"),
        QStringLiteral("Are you sure you want to delete this SSH key?\nThis action cannot be undone."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    try {
        _keychain.delete_key(id);
    } catch (const IntegrityError& error) {
        keychain_view_log.exception(error, "Deleting key %d was refused", id);
        // The refusal doesn't say who uses the key, so the identities are searched for its id. Two
        // matches labelled web and db are joined as "web", "db" in the message.
        QStringList users;
        for (const Identity& identity : _identities.list_identities()) {
            if (identity.ssh_key_id == id) users << QStringLiteral("\"%1\"").arg(identity.label);
        }
        // The search can come up empty although the deletion was refused; the message then names
        // no identity.
        QMessageBox::warning(this, QStringLiteral("Key In Use"),
                             users.isEmpty()
                                 ? QStringLiteral("The key is still in use and was not deleted.")
                                 : QStringLiteral("The key was not deleted: it is used by the identity %1.\n"
                                                  "Choose another key for it first.")
                                       .arg(users.join(QStringLiteral(", "))));
        return;
    } catch (const std::exception& error) {
        keychain_view_log.exception(error, "Deleting key %d failed", id);
        QMessageBox::warning(this, QStringLiteral("Delete Failed"),
                             QStringLiteral("Could not delete the key:\n%1").arg(QString::fromUtf8(error.what())));
        return;
    }
    keychain_view_log.info("Deleted key %d", id);
    // Reached only after a deletion that went through; the refused and failed cases return earlier
    // and leave the rows in place.
    refresh();
}

}  // namespace marivelt
