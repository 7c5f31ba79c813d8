#pragma once

#include "ui/vault/secrets/master_password_recheck.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace marivelt {

class CredentialStore;
class WorkerPool;

// What the check page says, in the language of the dialog that holds it.
struct MasterPasswordCheckTexts {
    QString hint;
    QString caption;
    QString placeholder;
    QString cancel;
    QString confirm;
    QString checking;
    QString empty;
    QString wrong;
    QString failed;
    // Ends the sentence of the locked-vault warning ("to export keys.").
    QString locked_purpose;
    // Names the dialog in the log when the check itself fails.
    const char* log_context;
};

// The first page of a dialog that shows or writes out a secret: the subject's header, the master password
// typed again, and Cancel / Confirm. It emits confirmed() once the password matches; the typed text stays
// in the field until the dialog clears it, so a later failure can be retried without typing again.
class MasterPasswordCheckPage : public QWidget {
    Q_OBJECT

public:
    MasterPasswordCheckPage(CredentialStore& credential_store, MasterPasswordCheckTexts texts, QWidget* header,
                            QWidget* parent = nullptr);

    // When given, the key derivation of the check runs on the pool and the page shows its busy look
    // meanwhile; without one it runs here.
    void set_workers(WorkerPool* workers) { _workers = workers; }

    void show_error(const QString& text);
    void clear_password();
    void focus_password();
    QPushButton* cancel_button() const { return _cancel; }

    // The column every page of such a dialog is laid out in.
    static QVBoxLayout* page_column(QWidget* page);

signals:
    void confirmed();
    void cancelled();

private:
    void check();
    void answer(RecheckResult result);
    void set_busy(bool busy);

    CredentialStore& _store;
    WorkerPool* _workers = nullptr;
    const MasterPasswordCheckTexts _texts;
    bool _busy = false;
    QLineEdit* _master;
    QLabel* _error;
    QPushButton* _cancel;
    QPushButton* _confirm;
};

}  // namespace marivelt
