#pragma once

#include "core/models/credential.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace marivelt {

class CredentialStore;
class MasterPasswordCheckPage;

// Shows the stored password (or key passphrase) of one identity after the master password was typed again:
// first the check, then the password, masked, with a show / hide and a copy button.
class PasswordViewDialog : public QDialog {
    Q_OBJECT

public:
    PasswordViewDialog(CredentialStore& credential_store, Identity identity, QWidget* parent = nullptr);

    // Every way of closing passes here: the revealed password is forgotten.
    void done(int result) override;

    // How long a copied password stays on the clipboard.
    void set_clipboard_clear_ms(int ms) { _clipboard_clear_ms = ms; }

private:
    MasterPasswordCheckPage* build_check_page();
    QWidget* build_reveal_page();
    QWidget* context_box(QWidget* parent) const;
    void reveal();
    void toggle_visible(bool visible);
    void copy();

    CredentialStore& _store;
    const Identity _identity;
    QString _revealed;
    int _clipboard_clear_ms;
    QStackedWidget* _pages;
    MasterPasswordCheckPage* _check;
    QLineEdit* _password;
    QPushButton* _eye;
    QPushButton* _copy;
    QPushButton* _close;
};

}  // namespace marivelt
