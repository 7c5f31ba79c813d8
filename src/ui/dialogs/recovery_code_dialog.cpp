/*
 * Shows a recovery code with a copy button and keeps the dialog open until a box is ticked to say
 * the code is saved. That check box is the single state everything depends on: it enables OK, and
 * both reject and closeEvent ask it before they let the dialog end. OK goes through accept, which
 * needs no test of its own because the button is disabled while the box is clear. Copying works at
 * any time and does not tick the box.
 */
#include "ui/dialogs/recovery_code_dialog.h"

#include "base/constants.h"
#include "ui/dialogs/vault_dialog_common.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace marivelt {

RecoveryCodeDialog::RecoveryCodeDialog(const QString& recovery_code, QWidget* parent)
    : QDialog(parent), _code(recovery_code) {
    setWindowTitle(QStringLiteral("%1 — Recovery Code").arg(QLatin1String(APP_NAME)));
    // CustomizeWindowHint drops the default title bar buttons and only the title is asked for
    // again, so no close button is offered that the dialog would have to refuse.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout =
        build_vault_dialog_frame(this, QSize(460, 340), QStringLiteral("Save Your Recovery Code"),
                                 QStringLiteral("This code will only be shown once. Without it, you will not\n"
                                                "be able to recover vault data if you lose your master password."),
                                 16);

    _code_label = new QLabel(_code, this);
    _code_label->setObjectName(QStringLiteral("code"));
    _code_label->setAlignment(Qt::AlignCenter);
    // Lets the user select the code by hand as well as use the copy button.
    _code_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_code_label);

    _copy_button = new QPushButton(QStringLiteral("Copy to clipboard"), this);
    _copy_button->setObjectName(QStringLiteral("copyBtn"));
    _copy_button->setCursor(Qt::PointingHandCursor);
    // Without this the button would become the default one whenever it has focus, and Enter would
    // copy instead of reaching OK.
    _copy_button->setAutoDefault(false);
    layout->addWidget(_copy_button, 0, Qt::AlignHCenter);

    layout->addSpacing(4);
    _confirm_check = new QCheckBox(QStringLiteral("I have saved the code in a safe place"), this);
    _confirm_check->setObjectName(QStringLiteral("confirmCheck"));
    layout->addWidget(_confirm_check);

    layout->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    _ok_button = new QPushButton(QStringLiteral("OK"), this);
    _ok_button->setObjectName(QStringLiteral("okBtn"));
    _ok_button->setDefault(true);
    // Matches the check box, which starts clear; from then on the toggled signal keeps the two in
    // step. Enter does nothing while the default button is disabled.
    _ok_button->setEnabled(false);
    buttons->addWidget(_ok_button);
    layout->addLayout(buttons);

    // The selectors match the object names set above, so a renamed widget loses its style. All ten
    // colours go into one arg call, which reads "%10" as the tenth place. Chained calls with one
    // argument each would fill the places in a different way, so keep the list and its order
    // together: %9 is the text on OK, %10 the text on the copy button.
    ThemeFollower::set_style_sheet(this, [] {
        return vault_dialog_base_style() +
               QStringLiteral(
                   "QLabel#code { color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                   " font-family: 'JetBrains Mono', 'Consolas', monospace; font-size: 16px; font-weight: 700;"
                   " letter-spacing: 2px; padding: 14px 20px; }"
                   "QPushButton#copyBtn { background: transparent; color: %10; border: 1px solid %4; border-radius: "
                   "6px;"
                   " padding: 6px 18px; font-size: 12px; }"
                   "QPushButton#copyBtn:hover { background: %5; }"
                   "QCheckBox#confirmCheck { color: %6; font-size: 12px; }"
                   "QPushButton#okBtn { background: %4; color: %9; border: none; border-radius: 6px;"
                   " padding: 8px 28px; font-size: 13px; font-weight: 600; }"
                   "QPushButton#okBtn:hover { background: %7; }"
                   "QPushButton#okBtn:disabled { background: %2; color: %8; }")
                   .arg(Colors::TEXT_PRIMARY, Colors::BG_SURFACE, Colors::BORDER, Colors::ACCENT, Colors::BG_HOVER,
                        Colors::TEXT_SECONDARY, Colors::ACCENT_HOVER, Colors::TEXT_MUTED,
                        readable_on(Colors::ACCENT, QStringLiteral("#ffffff")),
                        readable_on(Colors::BG_PRIMARY, Colors::ACCENT));
    });

    connect(_copy_button, &QPushButton::clicked, this, &RecoveryCodeDialog::copy_code);
    // Works both ways: clearing the tick disables OK again.
    connect(_confirm_check, &QCheckBox::toggled, _ok_button, &QPushButton::setEnabled);
    connect(_ok_button, &QPushButton::clicked, this, &RecoveryCodeDialog::accept);
}

void RecoveryCodeDialog::reject() {
    // Escape and close requests end the dialog only once the user confirmed that the code is saved.
    if (_confirm_check->isChecked()) QDialog::reject();
}

// Guards the close request itself, for instance one from the window manager. An ignored event
// leaves the window open; once the box is ticked, the base class handles the close and ends in
// reject, which passes the same test.
void RecoveryCodeDialog::closeEvent(QCloseEvent* event) {
    if (_confirm_check->isChecked()) {
        QDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

// Copies the stored code rather than the label's selection, so the whole code is taken even if
// only part of it is marked.
void RecoveryCodeDialog::copy_code() {
    QGuiApplication::clipboard()->setText(_code);
    // A sign that it copied, on the button itself, for a moment.
    _copy_button->setText(QStringLiteral("Copied"));
    // The button is the timer's context object, so if it is destroyed before the time is up the
    // callback is dropped and never touches a dead button.
    QTimer::singleShot(COPIED_SHOWN_MS, _copy_button,
                       [button = _copy_button] { button->setText(QStringLiteral("Copy to clipboard")); });
}

}  // namespace marivelt
