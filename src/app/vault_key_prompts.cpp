/*
 * Puts the master-password questions and the recovery-code notices of a sync run on screen.
 * on_vault_key_changed picks the path: a question pending in the engine goes to
 * answer_key_file_question; otherwise the store tries to re-derive its key without asking, and
 * only when that fails is it locked and the user asked again. Both questions run a nested event
 * loop and are held in _question, so end_open_question can reach them from within that loop. The
 * notices are not modal and hold nothing up.
 */
#include "app/vault_key_prompts.h"

#include "app/deadline_wait.h"
#include "core/secrets/credential_store.h"
#include "ui/dialogs/master_password_dialog.h"
#include "ui/widgets/toast.h"
#include "utils/logger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace marivelt {

namespace {

const Logger vault_key_prompts_log("main");

}  // namespace

VaultKeyPrompts::VaultKeyPrompts(CredentialStore& store, WorkerPool& workers, SyncEngine& engine, Window window)
    : _store(store), _workers(workers), _engine(engine), _window(std::move(window)) {}

MasterPasswordDialog* VaultKeyPrompts::key_file_question(CredentialStore& store, WorkerPool& workers,
                                                         SyncEngine::KeyQuestion why, QByteArray candidate,
                                                         QWidget* parent) {
    MasterPasswordDialog::KeyFileQuestion question;
    question.notice = why == SyncEngine::KeyQuestion::PASSWORD_CHANGED
                          ? QStringLiteral(
                                "The vault's master password was changed on another device.\n"
                                "Enter the vault's current master password to go on.")
                          : QStringLiteral(
                                "The vault in the cloud folder has another master password.\n"
                                "Enter its password to join it; this device's secrets move to it.");
    // The lambda owns its copy of the candidate's bytes but only refers to the store, so the store
    // must outlive the dialog that keeps the lambda.
    question.answer = [&store, candidate = std::move(candidate)](const QString& password) {
        return store.adopt_key_file(candidate, password);
    };
    return new MasterPasswordDialog(store, workers, std::move(question), parent);
}

QString VaultKeyPrompts::recovery_notice(bool joined) {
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

void VaultKeyPrompts::show_recovery_notice(bool joined, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Recovery Code"), recovery_notice(joined),
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("recoveryNotice"));
    // show() returns at once and nobody keeps the pointer, so the box has to free itself when it
    // is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void VaultKeyPrompts::on_vault_key_changed() {
    if (const std::optional<SyncEngine::KeyQuestion> why = _engine.vault_key_question()) {
        answer_key_file_question(*why, _engine.offered_vault_key());
        return;
    }
    if (_store.re_derive_key()) {
        vault_key_prompts_log.info("Vault key re-derived after sync (same password, new salt)");
        return;
    }
    ask_again_after_key_change();
}

void VaultKeyPrompts::announce_join() {
    show_recovery_notice(true, notice_parent());
}

void VaultKeyPrompts::answer_key_file_question(SyncEngine::KeyQuestion why, const QByteArray& candidate) {
    vault_key_prompts_log.info("The cloud's vault key does not open with this device's password — asking");
    MasterPasswordDialog* dialog = key_file_question(_store, _workers, why, candidate, _window.widget());
    _question = dialog;
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // The dialog is a child of the main window, which may be destroyed while exec() runs. The
    // handle is null then and the delete does nothing, whereas deleting `dialog` itself would free
    // it a second time.
    delete _question.data();
    if (!accepted) return;
    vault_key_prompts_log.info("Took the cloud's vault key with the password given");
    // A join says so itself once the file's conflict is reported.
    if (why == SyncEngine::KeyQuestion::PASSWORD_CHANGED) show_recovery_notice(false, notice_parent());
}

void VaultKeyPrompts::ask_again_after_key_change() {
    // The store is locked and shown as locked before the question opens, so a question turned down
    // simply leaves that state standing.
    _store.lock();
    _window.show_lock(true);
    vault_key_prompts_log.info("Vault key changed on remote — prompting for re-unlock");
    auto* dialog = new MasterPasswordDialog(_store, _workers, _window.widget());
    _question = dialog;
    // Acceptance alone does not lift the lock display: the store must also be unlocked at this
    // moment, as it may have changed while the dialog's loop ran.
    const bool accepted = dialog->exec() == QDialog::Accepted && _store.is_unlocked();
    delete _question.data();
    if (accepted) {
        _window.show_lock(false);
        return;
    }
    // During a quit the question is turned down by end_open_question rather than by the user, so a
    // warning to re-enter the password would have no purpose.
    if (_window.quitting()) return;
    ToastManager::instance().show_toast(QStringLiteral("Vault locked — re-enter password to connect."),
                                        QStringLiteral("warning"));
}

// Runs while the dialog's exec() is still on the stack. The dialog can be deleted during each
// co_await, so _question is tested again after every one and no raw pointer to it is kept across a
// wait.
QCoro::Task<> VaultKeyPrompts::end_open_question(std::chrono::steady_clock::time_point deadline) {
    if (_question && _question->is_busy()) {
        // A password being tried holds the store, and the dialog refuses to close meanwhile:
        // its buttons come back once the try failed, or it closes on the password's success.
        DeadlineWait wait(deadline);
        // Destruction has to wake the wait too: a dialog that closes on success is deleted by the
        // function that opened it, and its buttons may never change again.
        wait.wake_on(_question.data(), &QObject::destroyed);
        for (QAbstractButton* button : _question->findChildren<QAbstractButton*>())
            wait.wake_on_event(button, QEvent::EnabledChange);
        // A wake-up only says that something changed, so the busy state is asked anew each time. A
        // wait that yields false ends the loop even if the dialog is still busy.
        while (_question && _question->is_busy()) {
            QCoro::Task<bool> waiting = wait.next();
            if (!co_await std::move(waiting)) break;
        }
    }
    // A password that just succeeded stands: its dialog has closed, short of leaving its loop.
    if (_question && _question->result() != QDialog::Accepted) _question->reject();
}

QWidget* VaultKeyPrompts::notice_parent() const {
    // A modal dialog up (Settings, where Sync Now started the run) blocks the window
    // behind it: a notice parented there would wait unseen until the dialog closes.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return _window.widget();
}

}  // namespace marivelt
