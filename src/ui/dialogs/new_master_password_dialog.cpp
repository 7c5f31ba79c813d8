/*
 * Runs the shared form for replacing a master password, with its wording and its store call
 * supplied by the derived dialog through Form and StoreCall. submit() validates the three fields,
 * sets the busy state and runs the call on the worker pool. Success shows the new recovery code
 * and accepts; failure goes to failed(), which leaves the dialog open for another try.
 */
#include "ui/dialogs/new_master_password_dialog.h"

#include "ui/dialogs/recovery_code_dialog.h"
#include "ui/dialogs/vault_dialog_common.h"
#include "ui/themes/theme_follower.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

// The store, the workers and the log are kept as references and must outlive the dialog; the form
// and the call are moved in and owned.
NewMasterPasswordDialog::NewMasterPasswordDialog(CredentialStore& credential_store, WorkerPool& workers, Form form,
                                                 StoreCall call, const Logger& log, QWidget* parent)
    : QDialog(parent),
      _store(credential_store),
      _workers(workers),
      _form(std::move(form)),
      _call(std::move(call)),
      _log(log) {
    setWindowTitle(_form.window_title);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = build_vault_dialog_frame(this, _form.size, _form.title, _form.subtitle);

    if (_form.proof_masked) {
        _proof = masked_field(_form.proof_placeholder, this);
    } else {
        _proof = new QLineEdit(this);
        _proof->setPlaceholderText(_form.proof_placeholder);
    }
    _new_password = masked_field(QStringLiteral("New password (min. 6 characters)"), this);
    _confirm = masked_field(QStringLiteral("Confirm new password"), this);
    add_submitting_fields(layout, {_proof, _new_password, _confirm});
    _error = add_error_line(layout, this, true);

    _cancel_button = secondary_button(QStringLiteral("Cancel"), QStringLiteral("cancelBtn"), this);
    _submit_button = submit_button(_form.submit, this);
    add_button_row(layout, {_cancel_button, _submit_button});
    connect(_cancel_button, &QPushButton::clicked, this, &NewMasterPasswordDialog::reject);
    connect(_submit_button, &QPushButton::clicked, this, &NewMasterPasswordDialog::submit);

    ThemeFollower::set_style_sheet(this, [] { return vault_dialog_form_style(QStringLiteral("cancelBtn")); });
    _proof->setFocus();
}

void NewMasterPasswordDialog::reject() {
    if (_busy) return;
    QDialog::reject();
}

void NewMasterPasswordDialog::submit() {
    if (_busy) return;
    // Trimmed like every other master-password entry, so a password set without blanks is found again.
    const QString proof = _proof->text().trimmed();
    const QString new_password = _new_password->text().trimmed();
    const QString confirmation = _confirm->text().trimmed();
    if (proof.isEmpty()) {
        show_error(_form.proof_missing);
        return;
    }
    // Both new entries are compared after trimming, and length is checked before equality, so a
    // short password is reported as short even if the confirmation differs too.
    if (password_length(new_password) < MIN_MASTER_PASSWORD_LENGTH) {
        show_error(QStringLiteral("New password must be at least 6 characters."));
        return;
    }
    if (new_password != confirmation) {
        show_error(_form.mismatch);
        return;
    }

    set_busy(true);
    // The worker gets its own copies of the call and the texts, so it reads no field or member of
    // the dialog while running.
    run_store_call<QString>(
        this, _workers,
        [store = &_store, call = _call, proof, new_password] { return call(*store, proof, new_password); },
        [this](QString code) {
            set_busy(false);
            RecoveryCodeDialog(code, this).exec();
            accept();
        },
        [this](const std::exception& error) { failed(error); });
}

// An InvalidArgumentError counts as the store's refusal of the input and is not logged; anything
// else is logged with the form's failure_log. Both kinds pass through refusal_text(), where a
// derived dialog can reword them. The proof is then selected for retyping, while the new password
// stays filled in.
void NewMasterPasswordDialog::failed(const std::exception& error) {
    set_busy(false);
    if (!dynamic_cast<const InvalidArgumentError*>(&error)) _log.exception(error, _form.failure_log);
    show_error(refusal_text(error_message_or_kind(error)));
    _proof->selectAll();
    _proof->setFocus();
}

void NewMasterPasswordDialog::show_error(const QString& text) {
    show_vault_error(_error, text);
}

// Must be called with false on both outcomes, since Cancel and Escape are ignored while _busy is
// set.
void NewMasterPasswordDialog::set_busy(bool busy) {
    _busy = busy;
    show_vault_busy(busy, _submit_button, _form.submit, _form.submitting, {_cancel_button});
}

}  // namespace marivelt
