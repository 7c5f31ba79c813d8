#pragma once

#include <QString>

class QWidget;

namespace marivelt {

class CredentialStore;

// The answer to the master password typed again before a secret is shown or written out.
enum class RecheckResult { confirmed, wrong, locked, failed };

// Checks the password against the store's key without changing the store; logs a failure under `context`.
RecheckResult recheck_master_password(CredentialStore& store, const QString& password, const char* context);

// The warning shown when a re-check meets a locked vault; `purpose` ends the sentence ("to export keys.").
void show_vault_locked_box(QWidget* parent, const QString& purpose);

}  // namespace marivelt
