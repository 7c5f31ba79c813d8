#pragma once

#include "ui/dialogs/new_master_password_dialog.h"

namespace marivelt {

// Sets a new master password with the recovery code when the old one is forgotten. Accepted after a
// successful recovery; the store is then unlocked under the new password.
class RecoverVaultDialog : public NewMasterPasswordDialog {
    Q_OBJECT

public:
    // The key derivations and the re-encryption run on `workers`; the dialog stays busy meanwhile.
    RecoverVaultDialog(CredentialStore& credential_store, WorkerPool& workers, QWidget* parent = nullptr);

protected:
    // Says why a code that once worked opens the vault no more.
    QString refusal_text(const QString& message) const override;
};

}  // namespace marivelt
