#pragma once

#include "core/models/credential.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace marivelt {

class ConnectionPool;
class CredentialStore;
class IdentityManager;
class MasterPasswordCheckPage;
class WorkerPool;

// Shows the stored password (or key passphrase) of one identity after the master password was typed again:
// first the check, then the password, masked, with a show / hide and a copy button.
class PasswordViewDialog : public QDialog {
    Q_OBJECT

public:
    PasswordViewDialog(CredentialStore& credential_store, IdentityManager& identities, Identity identity,
                       QWidget* parent = nullptr);

    // The pool the master password check derives its key on, so the dialog keeps painting.
    void set_workers(WorkerPool* workers);

    // Every way of closing passes here: the revealed password is forgotten.
    void done(int result) override;

    // How long a copied password stays on the clipboard.
    void set_clipboard_clear_ms(int ms) { _clipboard_clear_ms = ms; }
    // The live sessions, asked at each copy whether one of them reads the clipboard by itself.
    void set_connection_pool(const ConnectionPool* pool) { _connection_pool = pool; }

private:
    MasterPasswordCheckPage* build_check_page();
    QWidget* build_reveal_page();
    QWidget* context_box(QWidget* parent) const;
    void reveal();
    void toggle_visible(bool visible);
    void copy();

    CredentialStore& _store;
    IdentityManager& _identities;
    const Identity _identity;
    QString _revealed;
    int _clipboard_clear_ms;
    const ConnectionPool* _connection_pool = nullptr;
    QStackedWidget* _pages;
    MasterPasswordCheckPage* _check;
    QLineEdit* _password;
    QPushButton* _eye;
    QPushButton* _copy;
    QPushButton* _close;
};

}  // namespace marivelt
