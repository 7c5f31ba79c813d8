#include "ui/dialogs/change_master_password_dialog.h"

#include "base/constants.h"
#include "core/secrets/credential_store.h"
#include "ui/dialogs/recovery_code_dialog.h"
#include "ui/dialogs/vault_dialog_common.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger change_master_password_dialog_log("marivelt.ui.dialogs.change_master_password_dialog");

}  // namespace

ChangeMasterPasswordDialog::ChangeMasterPasswordDialog(CredentialStore& credential_store, WorkerPool& workers,
                                                       QWidget* parent)
    : QDialog(parent), _store(credential_store), _workers(workers) {
    setWindowTitle(QStringLiteral("%1 — Change Master Password").arg(QLatin1String(APP_NAME)));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = build_vault_dialog_frame(this, QSize(440, 320), QStringLiteral("Change Master Password"),
                                            QStringLiteral("A new recovery code will be generated after the change.\n"
                                                           "All data will be re-encrypted."));

    _current = masked_field(QStringLiteral("Current password"), this);
    _new_password = masked_field(QStringLiteral("New password (min. 6 characters)"), this);
    _confirm = masked_field(QStringLiteral("Confirm new password"), this);
    add_submitting_fields(layout, {_current, _new_password, _confirm});
    _error = add_error_line(layout, this, true);

    _cancel_button = secondary_button(QStringLiteral("Cancel"), QStringLiteral("cancelBtn"), this);
    _submit_button = submit_button(QStringLiteral("Change Password"), this);
    add_button_row(layout, {_cancel_button, _submit_button});
    connect(_cancel_button, &QPushButton::clicked, this, &ChangeMasterPasswordDialog::reject);
    connect(_submit_button, &QPushButton::clicked, this, &ChangeMasterPasswordDialog::submit);

    setStyleSheet(vault_dialog_form_style(QStringLiteral("cancelBtn")));
    _current->setFocus();
}

void ChangeMasterPasswordDialog::reject() {
    if (_busy) return;
    QDialog::reject();
}

void ChangeMasterPasswordDialog::submit() {
    if (_busy) return;
    // Trimmed like every other master-password entry, so a password set without blanks is found again.
    const QString current = _current->text().trimmed();
    const QString new_password = _new_password->text().trimmed();
    const QString confirmation = _confirm->text().trimmed();
    if (current.isEmpty()) {
        show_error(QStringLiteral("Enter your current password."));
        return;
    }
    if (new_password.size() < MIN_MASTER_PASSWORD_LENGTH) {
        show_error(QStringLiteral("New password must be at least 6 characters."));
        return;
    }
    if (new_password != confirmation) {
        show_error(QStringLiteral("New passwords do not match."));
        return;
    }

    set_busy(true);
    run_store_call<QString>(
        this, _workers,
        [store = &_store, current, new_password] { return store->change_master_password(current, new_password); },
        [this](QString code) {
            set_busy(false);
            RecoveryCodeDialog(code, this).exec();
            accept();
        },
        [this](const std::exception& error) { failed(error); });
}

void ChangeMasterPasswordDialog::failed(const std::exception& error) {
    set_busy(false);
    if (!dynamic_cast<const InvalidArgumentError*>(&error))
        change_master_password_dialog_log.exception(error, "Changing the master password failed");
    show_error(error_message_or_kind(error));
    _current->selectAll();
    _current->setFocus();
}

void ChangeMasterPasswordDialog::show_error(const QString& text) {
    show_vault_error(_error, text);
}

void ChangeMasterPasswordDialog::set_busy(bool busy) {
    _busy = busy;
    show_vault_busy(busy, _submit_button, QStringLiteral("Change Password"), QStringLiteral("Changing…"),
                    {_cancel_button});
}

}  // namespace marivelt
