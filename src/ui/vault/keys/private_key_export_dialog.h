#pragma once

#include "core/models/ssh_key.h"

#include <QByteArray>
#include <QDialog>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace marivelt {

class CredentialStore;
class Keychain;
class MasterPasswordCheckPage;
class WorkerPool;

// Writes the private part of one stored key to a file of the user's choice, after the master password was
// typed again: first the check, then the saving, which can be repeated. The decrypted key is held only from
// the check until the dialog ends.
class PrivateKeyExportDialog : public QDialog {
    Q_OBJECT

public:
    PrivateKeyExportDialog(CredentialStore& credential_store, Keychain& keychain, SSHKey key,
                           QWidget* parent = nullptr);
    ~PrivateKeyExportDialog() override;

    // The pool the master password check derives its key on, so the dialog keeps painting.
    void set_workers(WorkerPool* workers);

    // Every way of closing passes here: the held key bytes are wiped.
    void done(int result) override;

    // The file name offered for a key type.
    static QString default_file_name(const QString& key_type);

private:
    QWidget* key_header(QWidget* parent) const;
    MasterPasswordCheckPage* build_check_page();
    QWidget* build_save_page();
    void take_key();
    void save();
    void drop_key();

    CredentialStore& _store;
    Keychain& _keychain;
    const SSHKey _key;
    QByteArray _private_key;
    QStackedWidget* _pages;
    MasterPasswordCheckPage* _check;
    QLabel* _status;
    QPushButton* _save;
};

}  // namespace marivelt
