#pragma once

#include "ui/dialogs/new_master_password_dialog.h"

namespace marivelt {

// Checks the current master password and sets a new one; every stored secret is re-encrypted and a new
// recovery code is shown. Accepted after a successful change.
class ChangeMasterPasswordDialog : public NewMasterPasswordDialog {
    Q_OBJECT

public:
    // The key derivations and the re-encryption run on `workers`; the dialog stays busy meanwhile.
    ChangeMasterPasswordDialog(CredentialStore& credential_store, WorkerPool& workers, QWidget* parent = nullptr);
};

}  // namespace marivelt
