/*
 * Supplies the texts of a password prompt whose base class does the asking.
 */
#include "ui/connections/sessions/ssh_password_dialog.h"

namespace marivelt {

// One arg call fills both places, so "%2" in a user name stays literal.
SshPasswordDialog::SshPasswordDialog(const QString& username, const QString& address, QWidget* parent)
    : PasswordPromptDialog(QStringLiteral("SSH Password"), QStringLiteral("The server refused the login."),
                           QStringLiteral("Password for %1@%2:").arg(username, address), parent) {}

}  // namespace marivelt
