#pragma once

#include "ui/connections/sessions/password_prompt_dialog.h"

class QCheckBox;

namespace marivelt {

// Asks for the password of a VNC server that wants one the vault does not hold, or refused the
// one it held. The password serves the tab; with "save" ticked it also goes into the host's identity.
class VncPasswordDialog : public PasswordPromptDialog {
    Q_OBJECT
public:
    // `refused`: the server turned down the last password. `can_save`: the host has an identity to keep it.
    VncPasswordDialog(const QString& address, bool refused, bool can_save, QWidget* parent = nullptr);

    bool save_requested() const;

private:
    QCheckBox* _save = nullptr;
};

}  // namespace marivelt
