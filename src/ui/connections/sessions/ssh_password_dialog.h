#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace marivelt {

// Asks for the password of an SSH login the server refused, before the tab connects again.
class SshPasswordDialog : public QDialog {
    Q_OBJECT
public:
    SshPasswordDialog(const QString& username, const QString& address, QWidget* parent = nullptr);

    QString password() const;

private:
    void validate_and_accept();

    QLineEdit* _password;
    QLabel* _error;
};

}  // namespace marivelt
