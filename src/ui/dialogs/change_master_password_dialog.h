#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace marivelt {

class CredentialStore;

// Checks the current master password and sets a new one; every stored secret is re-encrypted and a new
// recovery code is shown. Accepted after a successful change.
class ChangeMasterPasswordDialog : public QDialog {
    Q_OBJECT

public:
    explicit ChangeMasterPasswordDialog(CredentialStore& credential_store, QWidget* parent = nullptr);

private:
    void submit();
    void show_error(const QString& text);
    void set_busy(bool busy);

    CredentialStore& _store;
    bool _busy = false;
    QLineEdit* _current;
    QLineEdit* _new_password;
    QLineEdit* _confirm;
    QLabel* _error;
    QPushButton* _cancel_button;
    QPushButton* _submit_button;
};

}  // namespace marivelt
