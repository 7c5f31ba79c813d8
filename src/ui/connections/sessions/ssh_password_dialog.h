#pragma once

#include "ui/connections/sessions/password_prompt_dialog.h"

namespace marivelt {

// Asks for the password of an SSH login the server refused, before the tab connects again.
class SshPasswordDialog : public PasswordPromptDialog {
    Q_OBJECT
public:
    SshPasswordDialog(const QString& username, const QString& address, QWidget* parent = nullptr);
};

}  // namespace marivelt
