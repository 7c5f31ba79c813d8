#include "ui/dialogs/recover_vault_dialog.h"

#include "base/constants.h"
#include "core/secrets/credential_store.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger recover_vault_dialog_log("marivelt.ui.dialogs.recover_vault_dialog");

}  // namespace

RecoverVaultDialog::RecoverVaultDialog(CredentialStore& credential_store, WorkerPool& workers, QWidget* parent)
    : NewMasterPasswordDialog(
          credential_store, workers,
          {QStringLiteral("%1 — Recover Access").arg(QLatin1String(APP_NAME)), QSize(440, 330),
           QStringLiteral("Recover Vault Access"),
           QStringLiteral("Enter your saved recovery code and set a new password.\n"
                          "All data will be preserved."),
           QStringLiteral("Recovery code (XXXXX-XXXXX-XXXXX-XXXXX-XXXXX)"), false, QStringLiteral("Recover Access"),
           QStringLiteral("Recovering…"), QStringLiteral("Enter the recovery code."),
           QStringLiteral("Passwords do not match."), "Vault recovery failed"},
          [](CredentialStore& store, const QString& code, const QString& new_password) {
              return store.recover_with_code(code, new_password);
          },
          recover_vault_dialog_log, parent) {}

QString RecoverVaultDialog::refusal_text(const QString& message) const {
    // A code opens only the key file it was made with: a change of password, here or elsewhere, and a join of
    // the vault in the cloud each leave the older codes behind, and a restored key file takes the vault back to
    // the code of its own time.
    if (message != QLatin1String("Invalid recovery code")) return message;
    return QStringLiteral(
        "Invalid recovery code. A code stops working once the master password is changed on any device, or "
        "once this device joins a vault set up on another: use the code shown when the current password was set "
        "(after a restore from backup, the one shown when the backup's password was set, not at a later change).");
}

}  // namespace marivelt
