/*
 * Sets up the shared new-password dialog for changing an existing master password, handing the
 * base class its texts, its starting size and the store call that does the work.
 */
#include "ui/dialogs/change_master_password_dialog.h"

#include "base/constants.h"
#include "core/secrets/credential_store.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger change_master_password_dialog_log("marivelt.ui.dialogs.change_master_password_dialog");

}  // namespace

// The braced values are matched by position, and many neighbours are plain strings, so two swapped
// texts would still compile and show up in the wrong place.
ChangeMasterPasswordDialog::ChangeMasterPasswordDialog(CredentialStore& credential_store, WorkerPool& workers,
                                                       QWidget* parent)
    : NewMasterPasswordDialog(
          credential_store, workers,
          {QStringLiteral("%1 — Change Master Password").arg(QLatin1String(APP_NAME)), QSize(440, 320),
           QStringLiteral("Change Master Password"),
           QStringLiteral("A new recovery code will be generated after the change.\n"
                          "All data will be re-encrypted."),
           QStringLiteral("Current password"), true, QStringLiteral("Change Password"), QStringLiteral("Changing…"),
           QStringLiteral("Enter your current password."), QStringLiteral("New passwords do not match."),
           "Changing the master password failed"},
          [](CredentialStore& store, const QString& current, const QString& new_password) {
              // Captures nothing and works only on its arguments, so the call does not depend on
              // the dialog's members.
              return store.change_master_password(current, new_password);
          },
          change_master_password_dialog_log, parent) {}

}  // namespace marivelt
