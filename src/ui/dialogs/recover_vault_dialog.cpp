#include "ui/dialogs/recover_vault_dialog.h"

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

const Logger recover_vault_dialog_log("marivelt.ui.dialogs.recover_vault_dialog");

}  // namespace

RecoverVaultDialog::RecoverVaultDialog(CredentialStore& credential_store, WorkerPool& workers, QWidget* parent)
    : QDialog(parent), _store(credential_store), _workers(workers) {
    setWindowTitle(QStringLiteral("%1 — Recover Access").arg(QLatin1String(APP_NAME)));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = build_vault_dialog_frame(this, QSize(440, 330), QStringLiteral("Recover Vault Access"),
                                            QStringLiteral("Enter your saved recovery code and set a new password.\n"
                                                           "All data will be preserved."));

    _code = new QLineEdit(this);
    _code->setPlaceholderText(QStringLiteral("Recovery code (XXXXX-XXXXX-XXXXX-XXXXX-XXXXX)"));
    _new_password = masked_field(QStringLiteral("New password (min. 6 characters)"), this);
    _confirm = masked_field(QStringLiteral("Confirm new password"), this);
    add_submitting_fields(layout, {_code, _new_password, _confirm});
    _error = add_error_line(layout, this, true);

    _cancel_button = secondary_button(QStringLiteral("Cancel"), QStringLiteral("cancelBtn"), this);
    _submit_button = submit_button(QStringLiteral("Recover Access"), this);
    add_button_row(layout, {_cancel_button, _submit_button});
    connect(_cancel_button, &QPushButton::clicked, this, &RecoverVaultDialog::reject);
    connect(_submit_button, &QPushButton::clicked, this, &RecoverVaultDialog::submit);

    setStyleSheet(vault_dialog_form_style(QStringLiteral("cancelBtn")));
    _code->setFocus();
}

void RecoverVaultDialog::reject() {
    if (_busy) return;
    QDialog::reject();
}

void RecoverVaultDialog::submit() {
    if (_busy) return;
    const QString code = _code->text().trimmed();
    const QString new_password = _new_password->text().trimmed();
    const QString confirmation = _confirm->text().trimmed();
    if (code.isEmpty()) {
        show_error(QStringLiteral("Enter the recovery code."));
        return;
    }
    if (new_password.size() < MIN_MASTER_PASSWORD_LENGTH) {
        show_error(QStringLiteral("New password must be at least 6 characters."));
        return;
    }
    if (new_password != confirmation) {
        show_error(QStringLiteral("Passwords do not match."));
        return;
    }

    set_busy(true);
    run_store_call<QString>(
        this, _workers, [store = &_store, code, new_password] { return store->recover_with_code(code, new_password); },
        [this](QString new_code) {
            set_busy(false);
            RecoveryCodeDialog(new_code, this).exec();
            accept();
        },
        [this](const std::exception& error) { failed(error); });
}

void RecoverVaultDialog::failed(const std::exception& error) {
    set_busy(false);
    if (!dynamic_cast<const InvalidArgumentError*>(&error))
        recover_vault_dialog_log.exception(error, "Vault recovery failed");
    show_error(error_message_or_kind(error));
    _code->selectAll();
    _code->setFocus();
}

void RecoverVaultDialog::show_error(const QString& text) {
    show_vault_error(_error, text);
}

void RecoverVaultDialog::set_busy(bool busy) {
    _busy = busy;
    show_vault_busy(busy, _submit_button, QStringLiteral("Recover Access"), QStringLiteral("Recovering…"),
                    {_cancel_button});
}

}  // namespace marivelt
