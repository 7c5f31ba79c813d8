#include "ui/connections/sessions/vnc_password_dialog.h"

#include <QCheckBox>

namespace marivelt {

VncPasswordDialog::VncPasswordDialog(const QString& address, bool refused, bool can_save, QWidget* parent)
    : PasswordPromptDialog(QStringLiteral("VNC Password"),
                           refused ? QStringLiteral("The VNC server refused the password.")
                                   : QStringLiteral("The VNC server asks for a password."),
                           QStringLiteral("Password for %1:").arg(address), parent) {
    if (can_save) {
        // Unticked, the password lives only as long as the tab.
        _save = new QCheckBox(QStringLiteral("Save in the host's identity"), this);
        _save->setObjectName(QStringLiteral("save"));
        add_option(_save);
    }
}

bool VncPasswordDialog::save_requested() const {
    return _save && _save->isChecked();
}

}  // namespace marivelt
