/*
 * Shows a stored password after the master password has been confirmed. Two pages share one stack:
 * the check page comes first, and its confirmed signal runs reveal(), which decrypts the password
 * and only then switches to the second page. From there the text can be unmasked or copied. The
 * plain text is held in _revealed and in the read-only field, and done() clears both, along with
 * the master password entry, when the dialog is accepted or rejected.
 */
#include "ui/vault/identities/password_view_dialog.h"
#include "core/connections/connection_pool.h"

#include "base/constants.h"
#include "base/install_dir.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "ui/dialogs/vault_dialog_common.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/secrets/master_password_check_page.h"
#include "ui/vault/secrets/secret_clipboard.h"
#include "ui/vault/secrets/secret_subject_header.h"
#include "ui/widgets/toast.h"
#include "utils/crypto.h"
#include "utils/logger.h"

#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace marivelt {

namespace {

const Logger password_view_dialog_log("marivelt.ui.vault.password_view_dialog");

constexpr int COPIED_FEEDBACK_MS = 2000;

QIcon eye_icon(bool open) {
    return QIcon(QDir(install_path(ICONS_DIR))
                     .filePath(open ? QStringLiteral("eye_open.svg") : QStringLiteral("eye_closed.svg")));
}

// Auto-default follows the default flag, since Qt would otherwise let Return press whichever of
// these buttons has the focus.
QPushButton* dialog_button(const QString& text, const QString& name, bool is_default, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setDefault(is_default);
    button->setAutoDefault(is_default);
    if (is_default) button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString password_dialog_style() {
    // Two templates joined at the end, each with its own numbering: %1 is the dialog background in
    // the first and the cancel button's text colour in the second. In the first, nine colours go
    // in at once and the second arg() call fills %10, the primary button's text.
    return QStringLiteral(
               "QDialog { background: %1; }"
               "QLabel#caption { color: %2; font-size: 12px; font-weight: 600; }"
               "QLabel#hint { color: %2; font-size: 12px; }"
               "QLabel#error { color: %3; font-size: 12px; }"
               "QFrame#context { background: %4; border-radius: 6px; }"
               "QLabel#contextLabel { color: %5; font-size: 13px; font-weight: 600; }"
               "QLabel#contextUser { color: %6; font-size: 11px; }"
               "QLineEdit { background: %4; color: %5; border: 1px solid %7; border-radius: 6px;"
               " padding: 8px 12px; font-size: 13px; }"
               "QLineEdit:focus { border-color: %8; }"
               "QPushButton#primaryBtn { background: %8; color: %10; border: none; border-radius: 6px;"
               " padding: 8px 20px; font-size: 13px; font-weight: 600; }"
               "QPushButton#primaryBtn:hover { background: %9; }")
               .arg(Colors::BG_PRIMARY, Colors::TEXT_SECONDARY, Colors::DANGER, Colors::BG_SURFACE,
                    Colors::TEXT_PRIMARY, quiet_text(), Colors::BORDER, Colors::ACCENT, Colors::ACCENT_HOVER)
               .arg(readable_on(Colors::ACCENT, QStringLiteral("#ffffff"))) +
           QStringLiteral(
               "QPushButton#cancelBtn { background: transparent; color: %1; border: 1px solid %2;"
               " border-radius: 6px; padding: 8px 16px; font-size: 13px; }"
               "QPushButton#cancelBtn:hover { background: %3; }"
               "QPushButton#copyBtn { background: transparent; color: %4; border: 1px solid %2;"
               " border-radius: 6px; padding: 8px 12px; font-size: 12px; }"
               "QPushButton#copyBtn:hover { background: %3; color: %5; }"
               "QPushButton#iconBtn { background: transparent; border: 1px solid %2; border-radius: 6px; }"
               "QPushButton#iconBtn:hover { background: %3; }"
               "QPushButton#iconBtn:checked { background: %3; border-color: %6; }")
               .arg(quiet_text(), Colors::BORDER, Colors::BG_HOVER, Colors::TEXT_SECONDARY, Colors::TEXT_PRIMARY,
                    Colors::ACCENT);
}

}  // namespace

// Takes the identity by value and moves it in, so a list rebuilt while the dialog is open does not
// affect it.
PasswordViewDialog::PasswordViewDialog(CredentialStore& credential_store, IdentityManager& identities,
                                       Identity identity, QWidget* parent)
    : QDialog(parent),
      _store(credential_store),
      _identities(identities),
      _identity(std::move(identity)),
      _clipboard_clear_ms(SECRET_CLIPBOARD_CLEAR_MS) {
    setWindowTitle(QStringLiteral("View Password"));
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(InterfaceFont::pixels(420), InterfaceFont::pixels(300));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    _check = build_check_page();
    // The order sets the indexes: the check is page 0, shown first, and reveal() switches to index
    // 1.
    _pages->addWidget(_check);
    _pages->addWidget(build_reveal_page());
    layout->addWidget(_pages);
    ThemeFollower::set_style_sheet(this, password_dialog_style);
    _check->focus_password();
    // Polished first, so the hint counts the style sheet's fonts.
    ensurePolished();
    // Only ever grows: a 420x300 dialog with a hint of 400x340 becomes 420x340.
    resize(size().expandedTo(sizeHint()));
    // The wrapped hint needs more lines at a larger font: the height for this width counts them.
    if (hasHeightForWidth()) resize(width(), std::max(height(), heightForWidth(width())));
}

QWidget* PasswordViewDialog::context_box(QWidget* parent) const {
    // Each call makes a new widget, because both pages need one and a widget can have only one
    // parent.
    return new SecretSubjectHeader(_identity.label.isEmpty() ? QStringLiteral("Unnamed") : _identity.label,
                                   _identity.username, QStringLiteral("context"), QStringLiteral("contextLabel"),
                                   QStringLiteral("contextUser"), parent);
}

void PasswordViewDialog::set_workers(WorkerPool* workers) {
    // Passed on to the check page, which exists from the constructor on, so this may be called any
    // time after it.
    _check->set_workers(workers);
}

MasterPasswordCheckPage* PasswordViewDialog::build_check_page() {
    // The texts fill their struct by position, so moving or leaving out one would put the rest in
    // the wrong place.
    auto* page = new MasterPasswordCheckPage(
        _store,
        {QStringLiteral("Podaj hasło główne, aby wyświetlić zapisane hasło."), QStringLiteral("Hasło główne"),
         QStringLiteral("Wprowadź hasło główne"), QStringLiteral("Anuluj"), QStringLiteral("Potwierdź"),
         QStringLiteral("Sprawdzanie…"), QStringLiteral("Podaj hasło główne."),
         QStringLiteral("Nieprawidłowe hasło główne."),
         QStringLiteral("Nie udało się sprawdzić hasła — szczegóły w dzienniku."),
         QStringLiteral("to view stored passwords."), "PasswordViewDialog"},
        context_box(nullptr), this);
    connect(page, &MasterPasswordCheckPage::cancelled, this, &PasswordViewDialog::reject);
    connect(page, &MasterPasswordCheckPage::confirmed, this, &PasswordViewDialog::reveal);
    return page;
}

QWidget* PasswordViewDialog::build_reveal_page() {
    auto* page = new QWidget(this);
    auto* column = MasterPasswordCheckPage::page_column(page);
    column->addWidget(context_box(page));
    auto* caption = new QLabel(QStringLiteral("Hasło"), page);
    caption->setObjectName(QStringLiteral("caption"));
    column->addWidget(caption);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    _password = new QLineEdit(page);
    _password->setObjectName(QStringLiteral("revealedPassword"));
    _password->setReadOnly(true);
    // Starts masked, in step with the unchecked eye button and its closed icon.
    _password->setEchoMode(QLineEdit::Password);
    _eye = new QPushButton(page);
    _eye->setObjectName(QStringLiteral("iconBtn"));
    _eye->setFixedSize(36, 36);
    _eye->setCheckable(true);
    // Keeps Return from toggling the mask while the eye has the focus.
    _eye->setAutoDefault(false);
    _eye->setToolTip(QStringLiteral("Pokaż / ukryj hasło"));
    _eye->setCursor(Qt::PointingHandCursor);
    _eye->setIconSize(QSize(18, 18));
    _eye->setIcon(eye_icon(false));
    _copy = dialog_button(QStringLiteral("Kopiuj"), QStringLiteral("copyBtn"), false, page);
    _copy->setCursor(Qt::PointingHandCursor);
    row->addWidget(_password, 1);
    row->addWidget(_eye);
    row->addWidget(_copy);
    column->addLayout(row);
    // The default button once the page shows; until then Return belongs to the check.
    _close = dialog_button(QStringLiteral("Zamknij"), QStringLiteral("primaryBtn"), false, page);
    _close->setCursor(Qt::PointingHandCursor);
    auto* close = _close;
    add_button_row(column, {close});

    connect(_eye, &QPushButton::toggled, this, &PasswordViewDialog::toggle_visible);
    connect(_copy, &QPushButton::clicked, this, &PasswordViewDialog::copy);
    connect(close, &QPushButton::clicked, this, &PasswordViewDialog::accept);
    return page;
}

void PasswordViewDialog::reveal() {
    std::optional<QString> password;
    try {
        // An identity without an id asks for 0. Failure is reported on the check page, which is
        // still the current one because the switch comes last.
        password = _identities.get_decrypted_password(_identity.id.value_or(0));
    } catch (const std::exception& error) {
        password_view_dialog_log.exception(error, "Decrypting the password of identity %d failed",
                                           _identity.id.value_or(0));
        return _check->show_error(QStringLiteral("Nie udało się sprawdzić hasła — szczegóły w dzienniku."));
    }
    // A missing value is reported apart from a failed decryption; an empty string passes and is
    // shown as an empty field.
    if (!password) return _check->show_error(QStringLiteral("Nie można odczytać hasła — brak danych."));
    // The master password is not needed past this point, so its entry is emptied before the stored
    // one is shown.
    _check->clear_password();
    // Kept beside the field because copy() reads it and done() hands it to secure_wipe().
    _revealed = std::move(*password);
    _password->setText(_revealed);
    _pages->setCurrentIndex(1);
    _close->setDefault(true);
}

void PasswordViewDialog::toggle_visible(bool visible) {
    _password->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    _eye->setIcon(eye_icon(visible));
}

void PasswordViewDialog::copy() {
    // Nothing to copy before reveal() or for an empty password; the user's clipboard is then left
    // alone.
    if (_revealed.isEmpty()) return;
    copy_secret_to_clipboard(_revealed, _clipboard_clear_ms);
    // The bridge keeps the copy off VNC desktops, but an RDP client reads the clipboard itself.
    if (_connection_pool && _connection_pool->any_shares_local_clipboard()) {
        // Reached only with a pool set; a null pool skips the notice, while the copy above has
        // already been made.
        ToastManager::instance().show_toast(
            QStringLiteral("Skopiowano. Otwarta sesja RDP współdzieli schowek — hasło trafi też do zdalnego pulpitu."),
            QStringLiteral("warning"), 5000);
    }
    _copy->setText(QStringLiteral("Skopiowano!"));
    // With the dialog as context the timer is dropped if the dialog is destroyed within the 2000
    // ms, so the lambda never touches a deleted _copy.
    QTimer::singleShot(COPIED_FEEDBACK_MS, this, [this] { _copy->setText(QStringLiteral("Kopiuj")); });
}

// Accept, reject, Escape and the window's close button all arrive here, so this one place clears
// the secrets.
void PasswordViewDialog::done(int result) {
    // Before clear(), which would let go of the buffer while it still holds the text.
    secure_wipe(_revealed);
    _revealed.clear();
    _password->clear();
    _check->clear_password();
    // Last, so the fields are already cleared when finished is emitted and exec() returns.
    QDialog::done(result);
}

}  // namespace marivelt
