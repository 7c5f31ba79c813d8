#include "app/vault_key_prompts.h"

#include "core/secrets/credential_store.h"
#include "ui/dialogs/master_password_dialog.h"

#include <QMessageBox>

namespace marivelt::vault_key_prompts {

MasterPasswordDialog* key_file_question(CredentialStore& store, WorkerPool& workers, SyncEngine::KeyQuestion why,
                                        QByteArray candidate, QWidget* parent) {
    MasterPasswordDialog::KeyFileQuestion question;
    question.notice = why == SyncEngine::KeyQuestion::PASSWORD_CHANGED
                          ? QStringLiteral(
                                "The vault's master password was changed on another device.\n"
                                "Enter the vault's current master password to go on.")
                          : QStringLiteral(
                                "The vault in the cloud folder has another master password.\n"
                                "Enter its password to join it; this device's secrets move to it.");
    question.answer = [&store, candidate = std::move(candidate)](const QString& password) {
        return store.adopt_key_file(candidate, password);
    };
    return new MasterPasswordDialog(store, workers, std::move(question), parent);
}

QString recovery_notice(bool joined) {
    if (joined) {
        return QStringLiteral(
            "This device now shares the vault in the cloud folder and opens it with that vault's master "
            "password.\n\nThe recovery code that works is the one shown on the device where that password was "
            "last set or changed. The recovery code this device showed for its own vault no longer works.");
    }
    return QStringLiteral(
        "The vault's master password was changed on another device, and this device now uses the new one.\n\n"
        "The recovery code shown on that device at the change is the one that works now; earlier recovery codes "
        "no longer open the vault.");
}

void show_recovery_notice(bool joined, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Recovery Code"), recovery_notice(joined),
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("recoveryNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

}  // namespace marivelt::vault_key_prompts
