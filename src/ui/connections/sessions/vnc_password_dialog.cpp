/*
 * Builds a password prompt whose wording depends on whether the server refused an earlier
 * password, and adds one option to it: a save checkbox, or a note saying why the password cannot
 * be kept. The constructor picks the branch from `saving`; save_requested() later reads the
 * checkbox, whose pointer stays null when the note was added instead.
 */
#include "ui/connections/sessions/vnc_password_dialog.h"

#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"

#include <QCheckBox>
#include <QLabel>

namespace marivelt {

namespace {

// Has text for the two cases that show a note. OFFERED gives an empty string, but the constructor
// returns before asking for it.
QString unsaved_reason(VncPasswordDialog::Saving saving) {
    switch (saving) {
        case VncPasswordDialog::Saving::NO_IDENTITY:
            return QStringLiteral(
                "The password serves this tab only: it is saved in the host's identity, and this host has none.");
        case VncPasswordDialog::Saving::VAULT_LOCKED:
            return QStringLiteral("The password serves this tab only: it cannot be saved while the vault is locked.");
        case VncPasswordDialog::Saving::OFFERED:
            break;
    }
    return {};
}

}  // namespace

VncPasswordDialog::VncPasswordDialog(const QString& address, bool refused, Saving saving, QWidget* parent)
    : PasswordPromptDialog(QStringLiteral("VNC Password"),
                           refused ? QStringLiteral("The VNC server refused the password.")
                                   : QStringLiteral("The VNC server asks for a password."),
                           QStringLiteral("Password for %1:").arg(address), parent) {
    if (saving == Saving::OFFERED) {
        // Unticked, the password lives only as long as the tab.
        _save = new QCheckBox(QStringLiteral("Save in the host's identity"), this);
        _save->setObjectName(QStringLiteral("save"));
        add_option(_save);
        return;
    }
    auto* note = new QLabel(unsaved_reason(saving), this);
    note->setObjectName(QStringLiteral("saveNote"));
    note->setWordWrap(true);
    ThemeFollower::set_style_sheet(
        note, [] { return QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(quiet_text()); });
    add_option(note);
}

// The null check covers the note branch: with VAULT_LOCKED, for example, there is no checkbox and
// the answer is false.
bool VncPasswordDialog::save_requested() const {
    return _save && _save->isChecked();
}

}  // namespace marivelt
