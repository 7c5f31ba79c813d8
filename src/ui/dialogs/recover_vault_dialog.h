#pragma once

#include <QDialog>

#include <exception>

class QLabel;
class QLineEdit;
class QPushButton;

namespace marivelt {

class CredentialStore;
class WorkerPool;

// Sets a new master password with the recovery code when the old one is forgotten. Accepted after a
// successful recovery; the store is then unlocked under the new password.
class RecoverVaultDialog : public QDialog {
    Q_OBJECT

public:
    // The key derivations and the re-encryption run on `workers`; the dialog stays busy meanwhile.
    RecoverVaultDialog(CredentialStore& credential_store, WorkerPool& workers, QWidget* parent = nullptr);

    bool is_busy() const { return _busy; }
    // Cancel and Escape do nothing while the recovery runs.
    void reject() override;

private:
    void submit();
    void failed(const std::exception& error);
    void show_error(const QString& text);
    void set_busy(bool busy);

    CredentialStore& _store;
    WorkerPool& _workers;
    bool _busy = false;
    QLineEdit* _code;
    QLineEdit* _new_password;
    QLineEdit* _confirm;
    QLabel* _error;
    QPushButton* _cancel_button;
    QPushButton* _submit_button;
};

}  // namespace marivelt
