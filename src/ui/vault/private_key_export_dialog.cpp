/*
 * Exports one private key in two steps within a single dialog: entering the master password again,
 * then picking a file. confirm() drives the first step and goes on only when the recheck reports
 * confirmed; it then decrypts the key into _private_key, switches to the save page and calls
 * save() itself. _busy and the current page index keep a second check from starting. The key bytes
 * stay in memory between attempts at saving and are wiped by drop_key() on closing or destruction.
 */
#include "ui/vault/private_key_export_dialog.h"

#include "app/constants.h"
#include "core/credential_store.h"
#include "core/keychain.h"
#include "ui/dialogs/vault_dialog_common.h"
#include "ui/vault/master_password_recheck.h"
#include "ui/vault/private_key_file.h"
#include "utils/logger.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <openssl/crypto.h>

namespace marivelt {

namespace {

const Logger log("marivelt.ui.vault.private_key_export_dialog");

constexpr int FINGERPRINT_SHOWN = 50;

// The limit itself still fits: 50 characters pass unchanged, while 60 are cut to 50 and end up as
// 53 with the dots.
QString shortened(const QString& text) {
    return text.size() > FINGERPRINT_SHOWN ? text.left(FINGERPRINT_SHOWN) + QStringLiteral("...") : text;
}

// The object name selects the style sheet rule, primaryBtn or cancelBtn. Auto-default follows
// is_default, since a focused button that had it on would answer Return in place of the default
// one.
QPushButton* action_button(const QString& text, const QString& name, bool is_default, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setDefault(is_default);
    button->setAutoDefault(is_default);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* wrapped_text(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("hint"));
    label->setWordWrap(true);
    return label;
}

// The stretch above the row takes the spare height and the one inside it the spare width, which
// puts the buttons at the bottom right, in the order given.
void add_right_aligned(QVBoxLayout* column, std::initializer_list<QPushButton*> buttons) {
    column->addStretch(1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    for (QPushButton* button : buttons) row->addWidget(button);
    column->addLayout(row);
}

QString dialog_style() {
    // The halves are filled separately, so a number has its own meaning in each: %3 is the error
    // colour in the first and the hover and disabled background in the second.
    return QStringLiteral(
               "QDialog { background: %1; }"
               "QLabel#hint { color: %2; font-size: 12px; }"
               "QLabel#caption { color: %2; font-size: 12px; font-weight: 600; }"
               "QLabel#error { color: %3; font-size: 12px; }"
               "QFrame#keyHeader { background: %4; border-radius: 6px; }"
               "QLabel#keyLabel { color: %5; font-size: 13px; font-weight: 700; }"
               "QLabel#keyDetails { color: %6; font-size: 11px; }"
               "QLineEdit { background: %4; color: %5; border: 1px solid %7; border-radius: 6px;"
               " padding: 8px 12px; font-size: 13px; }"
               "QLineEdit:focus { border-color: %8; }")
               .arg(Colors::BG_PRIMARY, Colors::TEXT_SECONDARY, Colors::DANGER, Colors::BG_SURFACE,
                    Colors::TEXT_PRIMARY, Colors::TEXT_MUTED, Colors::BORDER, Colors::ACCENT) +
           QStringLiteral(
               "QPushButton#primaryBtn { background: %1; color: #ffffff; border: none; border-radius: 6px;"
               " padding: 8px 20px; font-size: 13px; font-weight: 700; }"
               "QPushButton#primaryBtn:hover { background: %2; }"
               "QPushButton#primaryBtn:disabled { background: %3; }"
               "QPushButton#cancelBtn { background: transparent; color: %4; border: 1px solid %5;"
               " border-radius: 6px; padding: 8px 16px; font-size: 13px; }"
               "QPushButton#cancelBtn:hover { background: %3; }")
               .arg(Colors::ACCENT, Colors::ACCENT_HOVER, Colors::BG_HOVER, Colors::TEXT_MUTED, Colors::BORDER);
}

}  // namespace

PrivateKeyExportDialog::PrivateKeyExportDialog(CredentialStore& credential_store, Keychain& keychain, SSHKey key,
                                               QWidget* parent)
    : QDialog(parent), _store(credential_store), _keychain(keychain), _key(std::move(key)) {
    setWindowTitle(QStringLiteral("Export Private Key"));
    setFixedSize(440, 320);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    // confirm() tests for index 0 and moves to index 1, so the check page must be added first.
    // Building it also sets _master, which the focus call below and done() use.
    _pages->addWidget(build_check_page());
    _pages->addWidget(build_save_page());
    layout->addWidget(_pages);
    setStyleSheet(dialog_style());
    _master->setFocus();
}

// Needed for a dialog that is deleted while still open, since the QDialog destructor does not call
// done().
PrivateKeyExportDialog::~PrivateKeyExportDialog() {
    drop_key();
}

QString PrivateKeyExportDialog::default_file_name(const QString& key_type) {
    if (key_type == QLatin1String("ed25519")) return QStringLiteral("id_ed25519");
    if (key_type == QLatin1String("rsa")) return QStringLiteral("id_rsa");
    if (key_type == QLatin1String("ecdsa")) return QStringLiteral("id_ecdsa");
    return QStringLiteral("id_key");
}

// Builds a new frame on each call, because both pages show one. The label is plain text, so angle
// brackets in a stored name appear as typed.
QWidget* PrivateKeyExportDialog::key_header(QWidget* parent) const {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("keyHeader"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    auto* label = new QLabel(_key.label.isEmpty() ? QStringLiteral("Unnamed key") : _key.label, box);
    label->setObjectName(QStringLiteral("keyLabel"));
    label->setTextFormat(Qt::PlainText);
    auto* details = new QLabel(
        QStringLiteral("%1  ·  %2").arg(_key.key_type.toUpper(), shortened(_key.fingerprint.value_or(QString()))), box);
    details->setObjectName(QStringLiteral("keyDetails"));
    details->setTextFormat(Qt::PlainText);
    QFont mono(QStringLiteral("JetBrains Mono"));
    // Lets Qt choose another fixed-width font where the named one is not installed. The style
    // sheet gives this label a size but no family, so the family set here stays.
    mono.setStyleHint(QFont::Monospace);
    details->setFont(mono);
    column->addWidget(label);
    column->addWidget(details);
    return box;
}

QWidget* PrivateKeyExportDialog::build_check_page() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(key_header(page));
    column->addWidget(wrapped_text(QStringLiteral("Enter the master password to export the private key."), page));
    auto* caption = new QLabel(QStringLiteral("Master Password"), page);
    caption->setObjectName(QStringLiteral("caption"));
    column->addWidget(caption);
    _master = masked_field(QStringLiteral("Enter master password"), page);
    column->addWidget(_master);
    _error = add_error_line(column, page, true);
    _cancel = action_button(QStringLiteral("Cancel"), QStringLiteral("cancelBtn"), false, page);
    _confirm = action_button(QStringLiteral("Confirm"), QStringLiteral("primaryBtn"), true, page);
    add_right_aligned(column, {_cancel, _confirm});
    connect(_cancel, &QPushButton::clicked, this, &PrivateKeyExportDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, &PrivateKeyExportDialog::confirm);
    // Return reaches the default button through the dialog; a second handler would run the check twice.
    return page;
}

QWidget* PrivateKeyExportDialog::build_save_page() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(key_header(page));
    column->addWidget(
        wrapped_text(QStringLiteral("Key authenticated. Choose a location to save the private key file."), page));
    _status = new QLabel(page);
    _status->setObjectName(QStringLiteral("status"));
    _status->setWordWrap(true);
    _status->setTextFormat(Qt::PlainText);
    _status->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(Colors::SUCCESS));
    _status->hide();
    column->addWidget(_status);
    auto* close = action_button(QStringLiteral("Close"), QStringLiteral("cancelBtn"), false, page);
    // The default button once the step shows; until then Return belongs to the check.
    _save = action_button(QStringLiteral("Save to File"), QStringLiteral("primaryBtn"), false, page);
    add_right_aligned(column, {close, _save});
    connect(close, &QPushButton::clicked, this, &PrivateKeyExportDialog::accept);
    connect(_save, &QPushButton::clicked, this, &PrivateKeyExportDialog::save);
    return page;
}

void PrivateKeyExportDialog::confirm() {
    // Drops a press that comes while a check is running or after the save page has been reached,
    // where the key is already held.
    if (_busy || _pages->currentIndex() != 0) return;
    const QString entered = _master->text();
    if (entered.isEmpty()) return show_error(QStringLiteral("Enter the master password."));

    set_busy(true);
    const RecheckResult result = recheck_master_password(_store, entered, "PrivateKeyExportDialog");
    // Released before the result is looked at, so the buttons work again on the branches that
    // return.
    set_busy(false);
    // A locked vault or an internal error says nothing about the password, so the typed text
    // stays. A wrong one is cleared and the field focused for the next try.
    switch (result) {
        case RecheckResult::locked:
            show_vault_locked_box(this, QStringLiteral("to export private keys."));
            return;
        case RecheckResult::failed:
            return show_error(QStringLiteral("Internal error — check logs."));
        case RecheckResult::wrong:
            show_error(QStringLiteral("Incorrect master password."));
            _master->clear();
            _master->setFocus();
            return;
        case RecheckResult::confirmed:
            break;
    }
    // Emptied before the decryption, so the password leaves the field even when a step below
    // fails.
    _master->clear();

    std::optional<QByteArray> bytes;
    try {
        bytes = _keychain.export_private_key(_key.id.value_or(0));
    } catch (const std::exception& error) {
        log.exception(error, "Exception during export_private_key(%d)", _key.id.value_or(0));
        return show_error(QStringLiteral("Could not decrypt the key — check logs."));
    }
    // Empty bytes count as a failure: save() returns silently on them, which would leave a save
    // page whose button does nothing.
    if (!bytes || bytes->isEmpty()) return show_error(QStringLiteral("Could not read the key — no data found."));
    _private_key = std::move(*bytes);
    _pages->setCurrentIndex(1);
    // Takes the default role from Confirm, which is on the hidden page by now.
    _save->setDefault(true);
    save();
}

// Keeps the flag and the buttons in step; confirm() calls it on both sides of the recheck.
void PrivateKeyExportDialog::set_busy(bool busy) {
    _busy = busy;
    show_vault_busy(busy, _confirm, QStringLiteral("Confirm"), QStringLiteral("Checking…"), {_cancel});
}

// A cancelled dialog or a failed write returns before the button is disabled, so another place can
// be tried with the key already decrypted.
void PrivateKeyExportDialog::save() {
    if (_private_key.isEmpty()) return;
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export Private Key"), default_file_name(_key.key_type), QStringLiteral("All Files (*)"));
    if (path.isEmpty()) return;
    try {
        PrivateKeyFile::write(path, _private_key);
    } catch (const std::exception& error) {
        log.exception(error, "Failed to export private key %d to %s", _key.id.value_or(0), path);
        QMessageBox::warning(this, QStringLiteral("Export Failed"),
                             QStringLiteral("Could not save the key:\n%1").arg(QString::fromUtf8(error.what())));
        return;
    }
    _status->setText(QStringLiteral("Saved: %1").arg(path));
    _status->show();
    // One successful save ends the step: a second file takes a new dialog and the password again.
    _save->setEnabled(false);
    log.info("Private key %d exported to %s", _key.id.value_or(0), path);
}

// Overwrites the bytes and only then clears; clear() alone would release the memory with the key
// still in it. A second call finds an empty array and does nothing.
void PrivateKeyExportDialog::drop_key() {
    if (!_private_key.isEmpty()) OPENSSL_cleanse(_private_key.data(), size_t(_private_key.size()));
    _private_key.clear();
}

// accept() and reject() both end up here, so Cancel, Close and Escape share the clean-up, which is
// finished before the base call signals that the dialog has ended.
void PrivateKeyExportDialog::done(int result) {
    drop_key();
    _master->clear();
    QDialog::done(result);
}

void PrivateKeyExportDialog::show_error(const QString& text) {
    show_vault_error(_error, text);
}

}  // namespace marivelt
