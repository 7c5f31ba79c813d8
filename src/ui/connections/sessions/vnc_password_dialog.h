#pragma once

#include "ui/connections/sessions/password_prompt_dialog.h"

class QCheckBox;

namespace marivelt {

// Asks for the password of a VNC server that wants one the vault does not hold, or refused the
// one it held. The password serves the tab; with "save" ticked it also goes into the host's identity.
class VncPasswordDialog : public PasswordPromptDialog {
    Q_OBJECT
public:
    // Whether the password can be kept, and when not, why: the dialog says so instead of "save".
    enum class Saving { OFFERED, NO_IDENTITY, VAULT_LOCKED };

    // `refused`: the server turned down the last password.
    VncPasswordDialog(const QString& address, bool refused, Saving saving, QWidget* parent = nullptr);

    bool save_requested() const;

private:
    QCheckBox* _save = nullptr;
};

}  // namespace marivelt
