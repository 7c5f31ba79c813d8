#include "ui/dialogs/recover_vault_dialog.h"

#include "app/constants.h"
#include "core/credential_store.h"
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

const Logger log("marivelt.ui.dialogs.recover_vault_dialog");

QLineEdit* masked_field(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    return field;
}

}  // namespace

RecoverVaultDialog::RecoverVaultDialog(CredentialStore& credential_store, QWidget* parent)
    : QDialog(parent), _store(credential_store) {
    setWindowTitle(QStringLiteral("%1 — Recover Access").arg(QLatin1String(APP_NAME)));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(440, 330);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->setSpacing(14);

    auto* title = new QLabel(QStringLiteral("Recover Vault Access"), this);
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("Enter your saved recovery code and set a new password.\n"
                                               "All data will be preserved."),
                                this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);

    _code = new QLineEdit(this);
    _code->setPlaceholderText(QStringLiteral("Recovery code (XXXXX-XXXXX-XXXXX-XXXXX-XXXXX)"));
    _new_password = masked_field(QStringLiteral("New password (min. 6 characters)"), this);
    _confirm = masked_field(QStringLiteral("Confirm new password"), this);
    for (QLineEdit* field : {_code, _new_password, _confirm}) {
        layout->addWidget(field);
        connect(field, &QLineEdit::returnPressed, this, &RecoverVaultDialog::submit);
    }

    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("error"));
    _error->setWordWrap(true);
    _error->hide();
    layout->addWidget(_error);

    layout->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    _cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    _cancel_button->setObjectName(QStringLiteral("cancelBtn"));
    _cancel_button->setAutoDefault(false);
    _submit_button = new QPushButton(QStringLiteral("Recover Access"), this);
    _submit_button->setObjectName(QStringLiteral("submitBtn"));
    _submit_button->setDefault(true);
    buttons->addWidget(_cancel_button);
    buttons->addWidget(_submit_button);
    layout->addLayout(buttons);

    connect(_cancel_button, &QPushButton::clicked, this, &RecoverVaultDialog::reject);
    connect(_submit_button, &QPushButton::clicked, this, &RecoverVaultDialog::submit);

    setStyleSheet(vault_dialog_base_style() + vault_dialog_field_style() + vault_dialog_submit_style() +
                  vault_dialog_outline_button_style(QStringLiteral("cancelBtn"), Colors::TEXT_MUTED));
    _code->setFocus();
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
    if (new_password.size() < 6) {
        show_error(QStringLiteral("New password must be at least 6 characters."));
        return;
    }
    if (new_password != confirmation) {
        show_error(QStringLiteral("Passwords do not match."));
        return;
    }

    set_busy(true);
    QString new_code;
    try {
        new_code = _store.recover_with_code(code, new_password);
    } catch (const std::exception& error) {
        set_busy(false);
        if (!dynamic_cast<const InvalidArgumentError*>(&error)) log.exception(error, "Vault recovery failed");
        show_error(error_message_or_kind(error));
        _code->selectAll();
        _code->setFocus();
        return;
    }
    set_busy(false);
    RecoveryCodeDialog(new_code, this).exec();
    accept();
}

void RecoverVaultDialog::show_error(const QString& text) {
    _error->setText(text);
    _error->show();
}

void RecoverVaultDialog::set_busy(bool busy) {
    _busy = busy;
    _submit_button->setEnabled(!busy);
    _cancel_button->setEnabled(!busy);
    _submit_button->setText(busy ? QStringLiteral("Recovering…") : QStringLiteral("Recover Access"));
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Paint the busy state before three key derivations block the thread.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

}  // namespace marivelt
