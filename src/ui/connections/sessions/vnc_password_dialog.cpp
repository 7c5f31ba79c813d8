#include "ui/connections/sessions/vnc_password_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

VncPasswordDialog::VncPasswordDialog(const QString& address, bool refused, bool can_save, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("VNC Password"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMinimumWidth(360);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);

    auto* title = new QLabel(refused ? QStringLiteral("The VNC server refused the password.")
                                     : QStringLiteral("The VNC server asks for a password."),
                             this);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    layout->addWidget(title);
    auto* prompt = new QLabel(QStringLiteral("Password for %1:").arg(address), this);
    prompt->setObjectName(QStringLiteral("prompt"));
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    _password = new QLineEdit(this);
    _password->setObjectName(QStringLiteral("password"));
    _password->setEchoMode(QLineEdit::Password);
    layout->addWidget(_password);

    if (can_save) {
        // Unticked, the password lives only as long as the tab.
        _save = new QCheckBox(QStringLiteral("Save in the host's identity"), this);
        _save->setObjectName(QStringLiteral("save"));
        layout->addWidget(_save);
    }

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

    connect(buttons, &QDialogButtonBox::accepted, this, &VncPasswordDialog::validate_and_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    _password->setFocus();
}

QString VncPasswordDialog::password() const {
    return _password->text();
}

bool VncPasswordDialog::save_requested() const {
    return _save && _save->isChecked();
}

void VncPasswordDialog::validate_and_accept() {
    if (_password->text().isEmpty()) {
        _error->show();
        _password->setFocus();
        return;
    }
    accept();
}

}  // namespace marivelt
