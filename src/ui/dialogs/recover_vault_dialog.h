#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace marivelt {

class CredentialStore;

// Sets a new master password with the recovery code when the old one is forgotten. Accepted after a
// successful recovery; the store is then unlocked under the new password.
class RecoverVaultDialog : public QDialog {
    Q_OBJECT

public:
    explicit RecoverVaultDialog(CredentialStore& credential_store, QWidget* parent = nullptr);

private:
    void submit();
    void show_error(const QString& text);
    void set_busy(bool busy);

    CredentialStore& _store;
    bool _busy = false;
    QLineEdit* _code;
    QLineEdit* _new_password;
    QLineEdit* _confirm;
    QLabel* _error;
    QPushButton* _cancel_button;
    QPushButton* _submit_button;
};

}  // namespace marivelt
