/*
 * Asks for the master password in one of three modes, fixed at construction: setting a first
 * password, unlocking the store, or answering a question about another key file. submit() checks
 * the input on the dialog's side, marks the dialog busy and hands the slow call to the worker
 * pool; the callbacks clear the busy state, then accept the dialog or show an error and leave it
 * open. The _busy flag is the shared guard: submitting, rejecting, skipping and recovering all
 * return at once while it is set.
 */
#include "ui/dialogs/master_password_dialog.h"

#include "base/constants.h"
#include "core/secrets/credential_store.h"
#include "ui/dialogs/recover_vault_dialog.h"
#include "ui/dialogs/recovery_code_dialog.h"
#include "ui/dialogs/vault_dialog_common.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace marivelt {

namespace {

const Logger master_password_dialog_log("marivelt.ui.dialogs.master_password_dialog");

[[noreturn]] void exit_now() {
    // No clean-up runs: Exit is offered only at start-up, when nothing is unlocked or built yet.
    flush_logging();
    // std::_Exit runs no atexit handlers or static destructors and need not write out buffered C
    // streams, so all open output streams are flushed by hand first.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

MasterPasswordDialog::MasterPasswordDialog(CredentialStore& credential_store, WorkerPool& workers, QWidget* parent)
    : MasterPasswordDialog(credential_store, workers, std::nullopt, parent) {}

// The question is wrapped in std::optional explicitly so that overload resolution picks the
// private constructor; passing it on as a plain KeyFileQuestion would select this constructor
// again and recurse.
MasterPasswordDialog::MasterPasswordDialog(CredentialStore& credential_store, WorkerPool& workers,
                                           KeyFileQuestion question, QWidget* parent)
    : MasterPasswordDialog(credential_store, workers, std::optional<KeyFileQuestion>(std::move(question)), parent) {}

// _set_new reads _question, which works because _question is declared before it in the class and
// members are initialised in that order. With a question the store is not even asked whether it
// has a password, so _set_new is false and the unlock texts are used. The mode is const: a
// password set elsewhere while the dialog is open does not change it.
MasterPasswordDialog::MasterPasswordDialog(CredentialStore& credential_store, WorkerPool& workers,
                                           std::optional<KeyFileQuestion> question, QWidget* parent)
    : QDialog(parent),
      _store(credential_store),
      _workers(workers),
      _question(std::move(question)),
      _set_new(!_question && !credential_store.has_master_password()) {
    setWindowTitle(QStringLiteral("%1 - Master Password").arg(QLatin1String(APP_NAME)));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    QString subtitle = _set_new ? QStringLiteral(
                                      "Choose a master password to protect your vault data.\n"
                                      "A one-time recovery code will be generated after setup.")
                                : QStringLiteral("Enter your master password to unlock the vault.");
    if (_question) subtitle = _question->notice;
    // The height follows the mode: 280 with the second password field, 290 with a question's
    // notice, 260 for a plain unlock, which has the recovery link.
    auto* layout = build_vault_dialog_frame(
        this, QSize(420, _set_new ? 280 : (_question ? 290 : 260)),
        _set_new ? QStringLiteral("Set Master Password") : QStringLiteral("Unlock Vault"), subtitle);

    _password = masked_field(QStringLiteral("Master password"), this);
    add_submitting_fields(layout, {_password});
    if (_set_new) {
        _confirm = masked_field(QStringLiteral("Confirm password"), this);
        add_submitting_fields(layout, {_confirm});
    }
    _error = add_error_line(layout, this, false);

    // The recovery code opens the key file this device holds, not the one the question is about.
    if (!_set_new && !_question) {
        _forgot = new QPushButton(QStringLiteral("Forgot password — use recovery code"), this);
        _forgot->setObjectName(QStringLiteral("forgotBtn"));
        _forgot->setCursor(Qt::PointingHandCursor);
        // Buttons in a dialog are autoDefault unless told otherwise; without this the link would
        // become the default button whenever it got the focus.
        _forgot->setAutoDefault(false);
        _forgot->setFlat(true);
        layout->addWidget(_forgot, 0, Qt::AlignLeft);
        connect(_forgot, &QPushButton::clicked, this, &MasterPasswordDialog::forgot_password);
    }

    _exit_button = secondary_button(QStringLiteral("Exit"), QStringLiteral("exitBtn"), this);
    _skip_button = secondary_button(QStringLiteral("Skip"), QStringLiteral("skipBtn"), this);
    _submit_button = submit_button(_set_new ? QStringLiteral("Set Password") : QStringLiteral("Unlock"), this);
    add_button_row(layout, {_exit_button, _skip_button, _submit_button});
    // An explicit hide() survives the dialog being shown, so Exit stays out of sight until
    // set_exit_offered(true) is called.
    _exit_button->hide();

    connect(_submit_button, &QPushButton::clicked, this, &MasterPasswordDialog::submit);
    connect(_skip_button, &QPushButton::clicked, this, &MasterPasswordDialog::skip);
    connect(_exit_button, &QPushButton::clicked, this, [] { exit_now(); });

    ThemeFollower::set_style_sheet(this, [] {
        // arg() binds to the literal alone and not to the sum, so the shared form style is
        // appended to without its text being searched for markers.
        return vault_dialog_form_style(QStringLiteral("skipBtn")) +
               QStringLiteral(
                   "QPushButton#exitBtn { background: transparent; color: %1; border: 1px solid %2;"
                   " border-radius: 6px; padding: 8px 16px; font-size: 13px; }"
                   "QPushButton#exitBtn:hover { background: %1; color: #ffffff; border-color: %1; }"
                   "QPushButton#forgotBtn { background: transparent; color: %3; border: none; padding: 0px;"
                   " font-size: 11px; text-align: left; text-decoration: underline; }"
                   "QPushButton#forgotBtn:hover { color: %4; }")
                   .arg(Colors::DANGER, Colors::BORDER, readable_on(Colors::BG_PRIMARY, Colors::TEXT_MUTED),
                        readable_on(Colors::BG_PRIMARY, Colors::ACCENT));
    });

    _password->setFocus();
}

// False covers every way of leaving without acceptance, Skip and Escape alike. Exit never returns
// here, as it ends the process.
bool MasterPasswordDialog::ask(CredentialStore& credential_store, WorkerPool& workers, QWidget* parent) {
    MasterPasswordDialog dialog(credential_store, workers, parent);
    dialog.set_exit_offered(true);
    return dialog.exec() == QDialog::Accepted;
}

void MasterPasswordDialog::set_exit_offered(bool offered) {
    _exit_button->setVisible(offered);
}

// QDialog sends Escape and a window close through this method, so the guard covers them as well as
// Skip. It keeps the dialog open while the pending callbacks, which capture this, still have to
// report to it.
void MasterPasswordDialog::reject() {
    if (_busy) return;
    QDialog::reject();
}

void MasterPasswordDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    master_password_dialog_log.info(_set_new ? "Asking for a new master password" : "Asking for the master password");
    raise();
    activateWindow();
    // Activation can be refused by the window system, so alert() also asks for the user's
    // attention if the window is not active.
    QApplication::alert(this);
    _password->setFocus();
}

void MasterPasswordDialog::submit() {
    // A derivation is running: Return pressed again must not start a second one.
    if (_busy) return;
    // Blanks at both ends are dropped when setting and when unlocking, so the two entries agree: "
    // secret1 " and "secret1" are the same password.
    const QString password = _password->text().trimmed();
    if (password.isEmpty()) {
        show_error(QStringLiteral("Password cannot be empty."));
        return;
    }
    if (_set_new) {
        // The length counts only for a new password; unlocking passes on whatever was typed and
        // lets the store judge. The 6 in the message is written out, so it must be changed
        // together with the constant.
        if (password_length(password) < MIN_MASTER_PASSWORD_LENGTH) {
            show_error(QStringLiteral("Password must be at least 6 characters."));
            return;
        }
        if (_confirm->text().trimmed() != password) {
            show_error(QStringLiteral("Passwords do not match."));
            return;
        }
        set_busy(true);
        // The worker's lambda holds a pointer to the store and its own copy of the password, and
        // touches no widget. Widgets are used only in the two callbacks.
        run_store_call<QString>(
            this, _workers, [store = &_store, password] { return store->set_master_password(password); },
            [this](QString code) {
                set_busy(false);
                // exec() blocks until the recovery code dialog is closed, so this dialog is not
                // accepted before the code has been shown. Its result is ignored because the
                // password is already set by then.
                RecoveryCodeDialog(code, this).exec();
                accept();
            },
            [this](const std::exception& error) {
                set_busy(false);
                master_password_dialog_log.exception(error, "Setting the master password failed");
                show_error(error_text(error));
            });
        return;
    }

    set_busy(true);
    std::function<bool()> call = [store = &_store, password] { return store->unlock(password); };
    // A question replaces the store's unlock with its own check. The function is copied into the
    // call, so the worker does not reach into the dialog for it.
    if (_question) call = [answer = _question->answer, password] { return answer(password); };
    run_store_call<bool>(
        this, _workers, std::move(call), [this](bool success) { unlocked(success); },
        [this](const std::exception& error) {
            set_busy(false);
            master_password_dialog_log.exception(error, "Unlocking the vault failed");
            show_error(error_text(error));
        });
}

// A false result means a wrong password and leaves the dialog open for another try, with the old
// text selected so that typing replaces it. Other failures arrive as exceptions and do not come
// through here.
void MasterPasswordDialog::unlocked(bool success) {
    set_busy(false);
    if (success) {
        accept();
        return;
    }
    show_error(QStringLiteral("Incorrect password. Please try again."));
    _password->selectAll();
    _password->setFocus();
}

void MasterPasswordDialog::forgot_password() {
    if (_busy) return;
    bool available = false;
    try {
        // This check runs directly in the click handler, not on a worker, and can throw when the
        // key file cannot be read. Such a failure is shown as an error and not mistaken for a
        // vault without a recovery code.
        available = _store.has_recovery();
    } catch (const std::exception& error) {
        master_password_dialog_log.exception(error, "Reading the vault key file failed");
        show_error(error_text(error));
        return;
    }
    if (!available) {
        QMessageBox::information(this, QStringLiteral("Recovery Unavailable"),
                                 QStringLiteral("This vault has no saved recovery code.\n\n"
                                                "A recovery code is generated when setting or changing the\n"
                                                "password in a newer version of the application. You cannot\n"
                                                "recover access without knowing the master password."));
        return;
    }
    RecoverVaultDialog recover(_store, _workers, this);
    // A successful recovery ends this dialog as accepted too; cancelling it returns to the
    // password entry.
    if (recover.exec() == QDialog::Accepted) accept();
}

void MasterPasswordDialog::skip() {
    if (_busy) return;
    // Without a first password nothing is set; a question about another key file leaves everything as it is.
    if (_set_new || _question) {
        reject();
        return;
    }
    const auto answer = QMessageBox::warning(this, QStringLiteral("Skip Unlock"),
                                             QStringLiteral("Without unlocking, encrypted credentials will not\n"
                                                            "be available, nor the keys stored in the vault.\n"
                                                            "SSH connections with your own key files or an\n"
                                                            "SSH agent will still work.\n\n"
                                                            "Continue without unlocking?"),
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // No is the default answer, so Enter on the warning goes back to the password entry.
    if (answer == QMessageBox::Yes) reject();
}

void MasterPasswordDialog::show_error(const QString& text) {
    show_vault_error(_error, text);
}

// Every outcome of a store call has to come back here with false before it does anything else, or
// reject() would stay blocked. The idle texts repeat those given to the button in the constructor
// and must match them.
void MasterPasswordDialog::set_busy(bool busy) {
    _busy = busy;
    show_vault_busy(busy, _submit_button, _set_new ? QStringLiteral("Set Password") : QStringLiteral("Unlock"),
                    _set_new ? QStringLiteral("Setting Password…") : QStringLiteral("Unlocking…"),
                    {_skip_button, _exit_button, _forgot});
}

}  // namespace marivelt
