#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;

namespace marivelt {

class CredentialStore;
class IdentityManager;

// Asks for the Windows user name, an optional domain and the password before an RDP
// session opens; with an unlocked vault they may come from a stored identity.
class RDPCredentialsDialog : public QDialog {
    Q_OBJECT
public:
    explicit RDPCredentialsDialog(const QString& hostname = {}, const QString& username = {},
                                  const QString& domain = {}, CredentialStore* credential_store = nullptr,
                                  IdentityManager* identities = nullptr, QWidget* parent = nullptr);

    // The user name without surrounding blanks: what was checked is what is used.
    QString username() const;
    QString password() const;
    QString domain() const;

    // Absent when no stored identity holds a password.
    QComboBox* identity_picker() const { return _identity_picker; }

private:
    void build_identity_picker(QWidget* parent);
    void on_identity_selected(int index);
    void validate_and_accept();

    CredentialStore* _store;
    IdentityManager* _identities;
    QComboBox* _identity_picker = nullptr;
    QLineEdit* _username;
    QLineEdit* _domain;
    QLineEdit* _password;
    QLabel* _error;
};

}  // namespace marivelt
