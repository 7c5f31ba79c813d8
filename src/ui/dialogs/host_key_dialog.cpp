/*
 * Builds a question about a server's host key in one of two forms, which is_mismatch selects in
 * the constructor: a plain one for a new key and a warning one for a changed key. That flag
 * decides the height, the texts, the default button and the background. The object names given to
 * the widgets tie them to the selectors of the style sheet at the end of the constructor, so the
 * two must be renamed together. The answer leaves as the dialog's accepted or rejected result;
 * nothing here stores the key.
 */
#include "ui/dialogs/host_key_dialog.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

// CustomizeWindowHint drops the default window decorations and the title hint brings back the
// title alone, so no close button is asked for. Escape still works: QDialog maps it to reject(),
// which counts as not trusting the key.
HostKeyDialog::HostKeyDialog(const QString& hostname, int port, const QString& key_type, const QString& fingerprint,
                             bool is_mismatch, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
    setWindowTitle(QStringLiteral("Host Key Verification"));
    InterfaceFont::fit_dialog(this, QSize(500, is_mismatch ? 320 : 260));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(14);

    const QString host_port = QStringLiteral("%1:%2").arg(hostname).arg(port);
    if (is_mismatch) {
        auto* heading = new QLabel(QStringLiteral("\u26a0  WARNING: HOST KEY HAS CHANGED!"), this);
        heading->setObjectName(QStringLiteral("warning"));
        layout->addWidget(heading);
        auto* description = new QLabel(QStringLiteral("The host key for %1 has changed.\n"
                                                      "This could indicate a man-in-the-middle attack.\n"
                                                      "If you did not expect this change, do NOT connect.")
                                           .arg(host_port),
                                       this);
        description->setObjectName(QStringLiteral("mismatchDesc"));
        // Plain text is forced because QLabel otherwise guesses the format, and a host name that
        // looks like HTML would be rendered as markup. The labels below that show passed-in text
        // need the same.
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        layout->addWidget(description);
    } else {
        auto* heading = new QLabel(QStringLiteral("New Host Key"), this);
        heading->setObjectName(QStringLiteral("title"));
        layout->addWidget(heading);
        auto* description =
            new QLabel(QStringLiteral("The authenticity of host '%1' can't be established.").arg(host_port), this);
        description->setObjectName(QStringLiteral("desc"));
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        layout->addWidget(description);
    }

    auto* fp_label = new QLabel(QStringLiteral("%1 key fingerprint:").arg(key_type), this);
    fp_label->setObjectName(QStringLiteral("fpLabel"));
    fp_label->setTextFormat(Qt::PlainText);
    layout->addWidget(fp_label);
    auto* fp_value = new QLabel(fingerprint, this);
    fp_value->setObjectName(QStringLiteral("fpValue"));
    fp_value->setTextFormat(Qt::PlainText);
    // Lets the user mark and copy the fingerprint, to compare it with one obtained elsewhere.
    fp_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(fp_value);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _reject_button = new QPushButton(QStringLiteral("Reject"), this);
    _reject_button->setObjectName(QStringLiteral("rejectBtn"));
    // Qt reads a single & in a button text as the mark of a shortcut letter and does not draw it,
    // so "Accept & Connect" must be escaped to show its ampersand.
    _accept_button = new QPushButton(
        escape_mnemonic(is_mismatch ? QStringLiteral("Connect Anyway") : QStringLiteral("Accept & Connect")), this);
    _accept_button->setObjectName(is_mismatch ? QStringLiteral("dangerBtn") : QStringLiteral("acceptBtn"));
    // A key never seen before is shown to a user who asked to connect: Enter trusts it. Enter never trusts
    // a changed key: only the rejecting button may be the default then.
    _accept_button->setAutoDefault(!is_mismatch);
    _accept_button->setDefault(!is_mismatch);
    // An autoDefault button becomes the default while it has the focus. Reject may do so in both
    // forms; the accepting button may not for a changed key, or tabbing to it would make it the
    // default.
    _reject_button->setAutoDefault(true);
    _reject_button->setDefault(is_mismatch);
    // The default button is the one drawn filled: for a changed key that is Reject, and "Connect Anyway"
    // is only outlined in the danger colour.
    _reject_button->setProperty("defaultAction", is_mismatch);
    buttons->addWidget(_reject_button);
    buttons->addWidget(_accept_button);
    layout->addLayout(buttons);

    connect(_reject_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(_accept_button, &QPushButton::clicked, this, &QDialog::accept);

    // Texts keep their palette colour where it reads on the dialog, the nearest one that does elsewhere.
    ThemeFollower::set_style_sheet(this, [is_mismatch] {
        // The warning form's dark red does not follow the theme, so text colours are fitted to
        // this local background instead of BG_PRIMARY. Texts on a fill of their own are fitted to
        // that fill: the fingerprint to BG_SURFACE, the filled button's label to ACCENT.
        const QString background = is_mismatch ? QStringLiteral("#3d1c1c") : Colors::BG_PRIMARY;
        // A multi-argument arg() fills the lowest-numbered markers still left. The first call's
        // nine values take %1 to %9, the second call's six take %10 to %15, so BG_HOVER lands in
        // %10 and the unadjusted DANGER in %15. A further colour needs the next number and the
        // last place in the second call.
        return QStringLiteral(
                   "QDialog { background: %1; }"
                   "#warning { color: %2; font-size: 16px; font-weight: 800; }"
                   "#mismatchDesc { color: %3; font-size: 12px; }"
                   "#title { color: %4; font-size: 16px; font-weight: 700; }"
                   "#desc { color: %5; font-size: 12px; }"
                   "#fpLabel { color: %6; font-size: 11px; }"
                   "#fpValue { color: %7; font-size: 13px; font-family: monospace; background: %8; padding: 8px 12px; "
                   "border-radius: 6px; }"
                   "#acceptBtn, #rejectBtn[defaultAction=\"true\"] { background: %11; color: %13; border: none; "
                   "border-radius: 6px; padding: 8px 20px; font-size: 13px; font-weight: 600; }"
                   "#acceptBtn:hover, #rejectBtn[defaultAction=\"true\"]:hover { background: %12; }"
                   "#rejectBtn[defaultAction=\"false\"] { background: transparent; color: %6; border: 1px solid %9; "
                   "border-radius: 6px; padding: 8px 16px; font-size: 13px; }"
                   "#rejectBtn[defaultAction=\"false\"]:hover { background: %10; }"
                   "#dangerBtn { background: transparent; color: %14; border: 1px solid %15; border-radius: 6px; "
                   "padding: 8px 16px; font-size: 13px; font-weight: 600; }"
                   "#dangerBtn:hover { background: rgba(239, 68, 68, 0.18); }")
            .arg(background, readable_on(background, Colors::DANGER), readable_on(background, Colors::WARNING),
                 readable_on(background, Colors::TEXT_PRIMARY), readable_on(background, Colors::TEXT_SECONDARY),
                 readable_on(background, Colors::TEXT_MUTED), readable_on(Colors::BG_SURFACE, Colors::ACCENT_LIGHT),
                 Colors::BG_SURFACE, Colors::BORDER)
            .arg(Colors::BG_HOVER, Colors::ACCENT, Colors::ACCENT_HOVER,
                 readable_on(Colors::ACCENT, QStringLiteral("#ffffff")), readable_on(background, Colors::DANGER),
                 Colors::DANGER);
    });
}

// Focus has to go to the button that is already the default: focusing Reject for a new key would
// make it the default through autoDefault, and Enter would then refuse.
void HostKeyDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    (_accept_button->isDefault() ? _accept_button : _reject_button)->setFocus(Qt::OtherFocusReason);
}

}  // namespace marivelt
