#include "ui/connections/sessions/ssh_password_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

SshPasswordDialog::SshPasswordDialog(const QString& username, const QString& address, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("SSH Password"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMinimumWidth(360);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("The server refused the login."), this);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    layout->addWidget(title);
    // Host names can be long: the prompt wraps rather than widening the dialog past the screen.
    auto* prompt = new QLabel(QStringLiteral("Password for %1@%2:").arg(username, address), this);
    prompt->setObjectName(QStringLiteral("prompt"));
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    _password = new QLineEdit(this);
    _password->setObjectName(QStringLiteral("password"));
    _password->setEchoMode(QLineEdit::Password);
    layout->addWidget(_password);

    _error = new QLabel(QStringLiteral("Password is required."), this);
    _error->setObjectName(QStringLiteral("error"));
    _error->hide();
    layout->addWidget(_error);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* connect_button = buttons->addButton(QStringLiteral("Connect"), QDialogButtonBox::AcceptRole);
    connect_button->setObjectName(QStringLiteral("connectBtn"));
    connect_button->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &SshPasswordDialog::validate_and_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    _password->setFocus();
}

QString SshPasswordDialog::password() const {
    return _password->text();
}

void SshPasswordDialog::validate_and_accept() {
    if (_password->text().isEmpty()) {
        _error->show();
        _password->setFocus();
        return;
    }
    accept();
}

}  // namespace marivelt
