#include "ui/vault/vault_unlock.h"

#include "core/secrets/credential_store.h"
#include "ui/dialogs/master_password_dialog.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger vault_unlock_log("marivelt.ui.vault.vault_unlock");

}  // namespace

VaultUnlock::VaultUnlock(CredentialStore& store, WorkerPool& workers, QWidget* dialog_parent, QObject* parent)
    : QObject(parent),
      _store(store),
      _workers(workers),
      _dialog_parent(dialog_parent),
      _told_locked(!store.is_unlocked()) {}

bool VaultUnlock::request() {
    if (_dialog) {
        _dialog->raise();
        _dialog->activateWindow();
        return false;
    }
    if (_store.is_unlocked()) {
        announce();
        return true;
    }
    vault_unlock_log.info("Unlock asked for at run time");
    // Kept by handle: the window (its parent) may go while the dialog's own loop runs.
    auto* dialog = new MasterPasswordDialog(_store, _workers, _dialog_parent.data());
    _dialog = dialog;
    dialog->exec();
    delete _dialog.data();
    // Told whatever it was before: a lock made elsewhere may not have been announced.
    _told_locked = !_store.is_unlocked();
    Q_EMIT lock_state_changed(_told_locked);
    return !_told_locked;
}

void VaultUnlock::announce() {
    const bool locked = !_store.is_unlocked();
    if (locked == _told_locked) return;
    _told_locked = locked;
    Q_EMIT lock_state_changed(locked);
}

}  // namespace marivelt
