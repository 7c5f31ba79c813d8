#include "ui/dialogs/change_master_password_dialog.h"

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

const Logger log("marivelt.ui.dialogs.change_master_password_dialog");

QLineEdit* masked_field(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    return field;
}

}  // namespace

ChangeMasterPasswordDialog::ChangeMasterPasswordDialog(CredentialStore& credential_store, QWidget* parent)
    : QDialog(parent), _store(credential_store) {
    setWindowTitle(QStringLiteral("%1 — Change Master Password").arg(QLatin1String(APP_NAME)));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(440, 320);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->setSpacing(14);

    auto* title = new QLabel(QStringLiteral("Change Master Password"), this);
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("A new recovery code will be generated after the change.\n"
                                               "All data will be re-encrypted."),
                                this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);

    _current = masked_field(QStringLiteral("Current password"), this);
    _new_password = masked_field(QStringLiteral("New password (min. 6 characters)"), this);
    _confirm = masked_field(QStringLiteral("Confirm new password"), this);
    for (QLineEdit* field : {_current, _new_password, _confirm}) {
        layout->addWidget(field);
        connect(field, &QLineEdit::returnPressed, this, &ChangeMasterPasswordDialog::submit);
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
    _submit_button = new QPushButton(QStringLiteral("Change Password"), this);
    _submit_button->setObjectName(QStringLiteral("submitBtn"));
    _submit_button->setDefault(true);
    buttons->addWidget(_cancel_button);
    buttons->addWidget(_submit_button);
    layout->addLayout(buttons);

    connect(_cancel_button, &QPushButton::clicked, this, &ChangeMasterPasswordDialog::reject);
    connect(_submit_button, &QPushButton::clicked, this, &ChangeMasterPasswordDialog::submit);

    setStyleSheet(vault_dialog_base_style() + vault_dialog_field_style() + vault_dialog_submit_style() +
                  vault_dialog_outline_button_style(QStringLiteral("cancelBtn"), Colors::TEXT_MUTED));
    _current->setFocus();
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
    if (new_password.size() < 6) {
        show_error(QStringLiteral("New password must be at least 6 characters."));
        return;
    }
    if (new_password != confirmation) {
        show_error(QStringLiteral("New passwords do not match."));
        return;
    }

    set_busy(true);
    QString code;
    try {
        code = _store.change_master_password(current, new_password);
    } catch (const std::exception& error) {
        set_busy(false);
        if (!dynamic_cast<const InvalidArgumentError*>(&error))
            log.exception(error, "Changing the master password failed");
        show_error(error_message_or_kind(error));
        _current->selectAll();
        _current->setFocus();
        return;
    }
    set_busy(false);
    RecoveryCodeDialog(code, this).exec();
    accept();
}

void ChangeMasterPasswordDialog::show_error(const QString& text) {
    _error->setText(text);
    _error->show();
}

void ChangeMasterPasswordDialog::set_busy(bool busy) {
    _busy = busy;
    _submit_button->setEnabled(!busy);
    _cancel_button->setEnabled(!busy);
    _submit_button->setText(busy ? QStringLiteral("Changing…") : QStringLiteral("Change Password"));
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Paint the busy state before three key derivations block the thread.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

}  // namespace marivelt
