#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace marivelt {

class CredentialStore;
class WorkerPool;

// Decides whether the vault is unlocked for the run: sets a first master password, or unlocks (with the
// recovery code as a way back in). Accepted: the store is unlocked. Rejected: skipped, the store is as it was.
// Exit, offered only at start-up, ends the process at once with status 0.
class MasterPasswordDialog : public QDialog {
    Q_OBJECT

public:
    // The key derivations run on `workers`; the dialog stays responsive and busy meanwhile.
    MasterPasswordDialog(CredentialStore& credential_store, WorkerPool& workers, QWidget* parent = nullptr);

    // Asks for the vault's current password for a key file that came from elsewhere (a password changed
    // on another device, the vault of a cloud folder this device joins). `answer` runs on the worker pool
    // and is true when the password opened the file; Skip leaves everything as it is.
    struct KeyFileQuestion {
        QString notice;  // says why the password is asked for
        std::function<bool(const QString& password)> answer;
    };
    MasterPasswordDialog(CredentialStore& credential_store, WorkerPool& workers, KeyFileQuestion question,
                         QWidget* parent = nullptr);

    // The start-up question: shown modally with Exit offered; true when the store ended unlocked.
    static bool ask(CredentialStore& credential_store, WorkerPool& workers, QWidget* parent = nullptr);

    // Whether "Exit" is offered. Only at start-up, where nothing is open yet: at run time leaving at once
    // would drop sessions, unsaved editors and history without the quit's question and clean-up, and
    // closing the window does that properly.
    void set_exit_offered(bool offered);

    bool is_set_new_mode() const { return _set_new; }
    bool is_busy() const { return _busy; }

    // Escape rejects like Skip, except while a derivation runs: the store is in use then.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    MasterPasswordDialog(CredentialStore& credential_store, WorkerPool& workers,
                         std::optional<KeyFileQuestion> question, QWidget* parent);
    void submit();
    void unlocked(bool success);
    void forgot_password();
    void skip();
    void show_error(const QString& text);
    void set_busy(bool busy);

    CredentialStore& _store;
    WorkerPool& _workers;
    const std::optional<KeyFileQuestion> _question;
    const bool _set_new;
    bool _busy = false;
    QLineEdit* _password;
    QLineEdit* _confirm = nullptr;
    QLabel* _error;
    QPushButton* _forgot = nullptr;
    QPushButton* _exit_button;
    QPushButton* _skip_button;
    QPushButton* _submit_button;
};

}  // namespace marivelt
