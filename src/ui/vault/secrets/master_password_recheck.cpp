/*
 * Checks a retyped master password against an unlocked store on the caller's thread, folding a
 * match, a mismatch, a locked vault and a std::exception into one RecheckResult, and shows the
 * warning for the locked case.
 */
#include "ui/vault/secrets/master_password_recheck.h"

#include "core/secrets/credential_store.h"
#include "utils/logger.h"

#include <QMessageBox>

namespace marivelt {

namespace {

const Logger master_password_recheck_log("marivelt.ui.vault.master_password_recheck");

}  // namespace

RecheckResult recheck_master_password(CredentialStore& store, const QString& password, const char* context) {
    // Tested first, so that a locked vault is reported as such and not as a wrong password or a
    // failure.
    if (!store.is_unlocked()) return RecheckResult::locked;
    try {
        return store.verify_password(password) ? RecheckResult::confirmed : RecheckResult::wrong;
    } catch (const std::exception& error) {
        master_password_recheck_log.exception(error, "Checking the master password failed in %s", context);
        return RecheckResult::failed;
    }
}

void show_vault_locked_box(QWidget* parent, const QString& purpose) {
    QMessageBox::warning(parent, QStringLiteral("Vault Locked"),
                         QStringLiteral("The vault is locked. Enter the master password at startup\n%1").arg(purpose));
}

}  // namespace marivelt
