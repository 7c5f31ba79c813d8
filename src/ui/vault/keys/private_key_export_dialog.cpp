/*
 * Asks for the master password again, then decrypts one stored private key and writes it to a
 * chosen file. The check page sits at index 0 of a stack; its confirmed signal runs take_key(),
 * which fetches the key, turns to the save page at index 1 and opens the file dialog at once.
 * Between the steps the bytes are kept in _private_key, and save() does nothing while that is
 * empty, so the check has to come first. Closing or destroying the dialog wipes them through
 * drop_key().
 */
#include "ui/vault/keys/private_key_export_dialog.h"

#include "base/constants.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "ui/dialogs/vault_dialog_common.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/keys/private_key_file.h"
#include "ui/vault/secrets/master_password_check_page.h"
#include "ui/vault/secrets/secret_subject_header.h"
#include "ui/widgets/file_dialogs.h"
#include "utils/logger.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <openssl/crypto.h>

namespace marivelt {

namespace {

const Logger private_key_export_dialog_log("marivelt.ui.vault.private_key_export_dialog");

constexpr int EXPORTED_FINGERPRINT_CHARS = 50;

// Text of up to 50 characters stays whole; one of 51 becomes its first 50 plus three dots, 53 in
// all.
QString shortened(const QString& text) {
    return text.size() > EXPORTED_FINGERPRINT_CHARS ? text.left(EXPORTED_FINGERPRINT_CHARS) + QStringLiteral("...")
                                                    : text;
}

QPushButton* action_button(const QString& text, const QString& name, bool is_default, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setDefault(is_default);
    // Qt turns auto-default on for push buttons in a dialog, and a focused Close would then take
    // Return away from the default button.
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

QString export_dialog_style() {
    // Each half fills its own placeholders before the two are joined, so the numbering starts
    // again: %1 is the background in the first and the accent in the second.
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
                    Colors::TEXT_PRIMARY, quiet_text(), Colors::BORDER, Colors::ACCENT) +
           QStringLiteral(
               "QPushButton#primaryBtn { background: %1; color: %6; border: none; border-radius: 6px;"
               " padding: 8px 20px; font-size: 13px; font-weight: 700; }"
               "QPushButton#primaryBtn:hover { background: %2; }"
               "QPushButton#primaryBtn:disabled { background: %3; }"
               "QPushButton#cancelBtn { background: transparent; color: %4; border: 1px solid %5;"
               " border-radius: 6px; padding: 8px 16px; font-size: 13px; }"
               "QPushButton#cancelBtn:hover { background: %3; }")
               .arg(Colors::ACCENT, Colors::ACCENT_HOVER, Colors::BG_HOVER,
                    readable_on(Colors::BG_PRIMARY, quiet_text()), Colors::BORDER,
                    readable_on(Colors::ACCENT, QStringLiteral("#ffffff")));
}

}  // namespace

PrivateKeyExportDialog::PrivateKeyExportDialog(CredentialStore& credential_store, Keychain& keychain, SSHKey key,
                                               QWidget* parent)
    : QDialog(parent), _store(credential_store), _keychain(keychain), _key(std::move(key)) {
    setWindowTitle(QStringLiteral("Export Private Key"));
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(440, 320);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    _check = build_check_page();
    _pages->addWidget(_check);
    // The order of adding fixes the page numbers: take_key() switches to index 1 and expects the
    // save page there.
    _pages->addWidget(build_save_page());
    layout->addWidget(_pages);
    // The function is passed, not its result, so the colours are read each time it is called.
    ThemeFollower::set_style_sheet(this, export_dialog_style);
    _check->focus_password();
    // Polished first, so the hint counts the style sheet's fonts.
    ensurePolished();
    // Takes the larger of each dimension: a hint of 460 by 300 against 440 by 320 gives 460 by
    // 320.
    resize(size().expandedTo(sizeHint()));
}

// Covers a dialog deleted without being closed, where done() never ran. After done() the bytes are
// already gone and this changes nothing.
PrivateKeyExportDialog::~PrivateKeyExportDialog() {
    drop_key();
}

// The comparison is case-sensitive, so only the lower-case type names match; anything else, an
// empty type included, is offered as id_key.
QString PrivateKeyExportDialog::default_file_name(const QString& key_type) {
    if (key_type == QLatin1String("ed25519")) return QStringLiteral("id_ed25519");
    if (key_type == QLatin1String("rsa")) return QStringLiteral("id_rsa");
    if (key_type == QLatin1String("ecdsa")) return QStringLiteral("id_ecdsa");
    return QStringLiteral("id_key");
}

// Called once for each page, since a widget can sit under just one parent. A key without a
// fingerprint shows its type and the separator with nothing after it.
QWidget* PrivateKeyExportDialog::key_header(QWidget* parent) const {
    return new SecretSubjectHeader(
        _key.label.isEmpty() ? QStringLiteral("Unnamed key") : _key.label,
        QStringLiteral("%1  ·  %2").arg(_key.key_type.toUpper(), shortened(_key.fingerprint.value_or(QString()))),
        QStringLiteral("keyHeader"), QStringLiteral("keyLabel"), QStringLiteral("keyDetails"), parent);
}

void PrivateKeyExportDialog::set_workers(WorkerPool* workers) {
    _check->set_workers(workers);
}

MasterPasswordCheckPage* PrivateKeyExportDialog::build_check_page() {
    auto* page = new MasterPasswordCheckPage(
        _store,
        {QStringLiteral("Enter the master password to export the private key."), QStringLiteral("Master Password"),
         QStringLiteral("Enter master password"), QStringLiteral("Cancel"), QStringLiteral("Confirm"),
         QStringLiteral("Checking…"), QStringLiteral("Enter the master password."),
         QStringLiteral("Incorrect master password."), QStringLiteral("Internal error — check logs."),
         QStringLiteral("to export private keys."), "PrivateKeyExportDialog"},
        key_header(nullptr), this);
    page->cancel_button()->setCursor(Qt::PointingHandCursor);
    connect(page, &MasterPasswordCheckPage::cancelled, this, &PrivateKeyExportDialog::reject);
    connect(page, &MasterPasswordCheckPage::confirmed, this, &PrivateKeyExportDialog::take_key);
    return page;
}

QWidget* PrivateKeyExportDialog::build_save_page() {
    auto* page = new QWidget(this);
    auto* column = MasterPasswordCheckPage::page_column(page);
    column->addWidget(key_header(page));
    column->addWidget(
        wrapped_text(QStringLiteral("Key authenticated. Choose a location to save the private key file."), page));
    _status = new QLabel(page);
    _status->setObjectName(QStringLiteral("status"));
    _status->setWordWrap(true);
    // A path may contain angle brackets, which automatic detection could take for rich text.
    _status->setTextFormat(Qt::PlainText);
    ThemeFollower::set_style_sheet(_status,
                                   [] { return QStringLiteral("color: %1; font-size: 12px;").arg(Colors::SUCCESS); });
    _status->hide();
    column->addWidget(_status);
    auto* close = action_button(QStringLiteral("Close"), QStringLiteral("cancelBtn"), false, page);
    // The default button once the step shows; until then Return belongs to the check.
    _save = action_button(QStringLiteral("Save to File"), QStringLiteral("primaryBtn"), false, page);
    add_button_row(column, {close, _save});
    // Close ends the dialog as accepted whether or not a file was written.
    connect(close, &QPushButton::clicked, this, &PrivateKeyExportDialog::accept);
    connect(_save, &QPushButton::clicked, this, &PrivateKeyExportDialog::save);
    return page;
}

// Runs once the check page has confirmed the password. The failures handled below return with the
// check page still in front and _private_key empty, so the user can try again.
void PrivateKeyExportDialog::take_key() {
    _check->clear_password();

    std::optional<QByteArray> bytes;
    try {
        bytes = _keychain.export_private_key(_key.id.value_or(0));
    } catch (const std::exception& error) {
        private_key_export_dialog_log.exception(error, "Exception during export_private_key(%d)", _key.id.value_or(0));
        return _check->show_error(QStringLiteral("Could not decrypt the key — check logs."));
    }
    // No result and an empty one are treated alike; an empty key let through would make save()
    // return without a word.
    if (!bytes || bytes->isEmpty())
        return _check->show_error(QStringLiteral("Could not read the key — no data found."));
    // Moved, not copied: with a second owner of the buffer, data() in drop_key() would detach and
    // the wipe would hit a fresh copy.
    _private_key = std::move(*bytes);
    _pages->setCurrentIndex(1);
    _save->setDefault(true);
    save();
}

// Cancelling the file dialog or failing to write leaves the button enabled and the key held, so
// saving can be tried again. A success disables the button for the rest of the dialog's life.
void PrivateKeyExportDialog::save() {
    if (_private_key.isEmpty()) return;
    const QString path = ask_save_file_name(this, QStringLiteral("Export Private Key"),
                                            default_file_name(_key.key_type), QStringLiteral("All Files (*)"));
    if (path.isEmpty()) return;
    try {
        PrivateKeyFile::write(path, _private_key);
    } catch (const std::exception& error) {
        private_key_export_dialog_log.exception(error, "Failed to export private key %d to %s", _key.id.value_or(0),
                                                path);
        QMessageBox::warning(this, QStringLiteral("Export Failed"),
                             QStringLiteral("Could not save the key:\n%1").arg(QString::fromUtf8(error.what())));
        return;
    }
    _status->setText(QStringLiteral("Saved: %1").arg(path));
    _status->show();
    _save->setEnabled(false);
    private_key_export_dialog_log.info("Private key %d exported to %s", _key.id.value_or(0), path);
}

void PrivateKeyExportDialog::drop_key() {
    // The wipe has to come before clear(), which only lets go of the buffer. A plain memset could
    // be dropped by the compiler, as the memory is not read again.
    if (!_private_key.isEmpty()) OPENSSL_cleanse(_private_key.data(), size_t(_private_key.size()));
    _private_key.clear();
}

// The wiping precedes the base call because that emits finished() and accepted() or rejected();
// slots on those signals find no key held here.
void PrivateKeyExportDialog::done(int result) {
    drop_key();
    _check->clear_password();
    QDialog::done(result);
}

}  // namespace marivelt
