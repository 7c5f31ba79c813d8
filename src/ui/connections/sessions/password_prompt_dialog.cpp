/*
 * Builds the password form and lets it be accepted only with some text in the field. The
 * constructor lays out heading, prompt, field, hidden error line and buttons in one column, and
 * derived dialogs slot their own controls in just above the error line. Connect goes through the
 * check first, while Cancel rejects directly.
 */
#include "ui/connections/sessions/password_prompt_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

PasswordPromptDialog::PasswordPromptDialog(const QString& window_title, const QString& heading, const QString& prompt,
                                           QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(window_title);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMinimumWidth(360);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);

    auto* title = new QLabel(heading, this);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    layout->addWidget(title);
    // Host names can be long: the prompt wraps rather than widening the dialog past the screen.
    auto* prompt_label = new QLabel(prompt, this);
    prompt_label->setObjectName(QStringLiteral("prompt"));
    prompt_label->setWordWrap(true);
    layout->addWidget(prompt_label);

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
    // Being the default button, it is also triggered by Enter in the password field.
    connect_button->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    // Routed to the check rather than to accept(), so an empty field keeps the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &PasswordPromptDialog::validate_and_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    _password->setFocus();
}

QString PasswordPromptDialog::password() const {
    return _password->text();
}

void PasswordPromptDialog::add_option(QWidget* option) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Inserting at the error line's index pushes that line down. In the base column the field is 2
    // and the error 3, so a first option lands at 3 and a second at 4, below the first.
    column->insertWidget(column->indexOf(_error), option);
    // Made after the buttons, yet reached by Tab straight after the field it stands under.
    setTabOrder(_password, option);
}

void PasswordPromptDialog::validate_and_accept() {
    // Only emptiness is tested, without trimming: a password made of blanks is accepted and
    // returned as typed.
    if (_password->text().isEmpty()) {
        _error->show();
        _password->setFocus();
        return;
    }
    accept();
}

}  // namespace marivelt
