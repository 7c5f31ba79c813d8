#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace marivelt {

// Asks for the password a session needs before it connects again: a heading saying why, a prompt
// naming the login, the field, and Connect or Cancel. An empty password is not accepted.
class PasswordPromptDialog : public QDialog {
    Q_OBJECT
public:
    QString password() const;

protected:
    PasswordPromptDialog(const QString& window_title, const QString& heading, const QString& prompt, QWidget* parent);

    // Places a further control under the field, above the error line.
    void add_option(QWidget* option);

private:
    void validate_and_accept();

    QLineEdit* _password;
    QLabel* _error;
};

}  // namespace marivelt
