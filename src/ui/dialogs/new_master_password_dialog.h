#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

#include <exception>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace marivelt {

class CredentialStore;
class Logger;
class WorkerPool;

// The vault dialog that sets a new master password once the user shows the right to (the current
// password or the recovery code): that proof, the new password twice, an error line, Cancel and the
// submit button. The store call runs on the workers with the dialog busy; the new recovery code it
// gives is shown, then the dialog is accepted.
class NewMasterPasswordDialog : public QDialog {
    Q_OBJECT

public:
    bool is_busy() const { return _busy; }
    // Cancel and Escape do nothing while the store call runs.
    void reject() override;

protected:
    // What one such dialog says and how its proof is typed.
    struct Form {
        QString window_title;
        QSize size;
        QString title;
        QString subtitle;
        QString proof_placeholder;
        bool proof_masked;
        QString submit;
        QString submitting;
        QString proof_missing;
        QString mismatch;
        // Logged (with the error) when the store call fails for another reason than a refusal.
        const char* failure_log;
    };
    // Sets the new password with the proof and gives the new recovery code; runs on a worker.
    using StoreCall = std::function<QString(CredentialStore& store, const QString& proof, const QString& new_password)>;

    NewMasterPasswordDialog(CredentialStore& credential_store, WorkerPool& workers, Form form, StoreCall call,
                            const Logger& log, QWidget* parent);

    // The error line's text for a refusal the store gave as `message`.
    virtual QString refusal_text(const QString& message) const { return message; }

private:
    void submit();
    void failed(const std::exception& error);
    void show_error(const QString& text);
    void set_busy(bool busy);

    CredentialStore& _store;
    WorkerPool& _workers;
    const Form _form;
    const StoreCall _call;
    const Logger& _log;
    bool _busy = false;
    QLineEdit* _proof;
    QLineEdit* _new_password;
    QLineEdit* _confirm;
    QLabel* _error;
    QPushButton* _cancel_button;
    QPushButton* _submit_button;
};

}  // namespace marivelt
