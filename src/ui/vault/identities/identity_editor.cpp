/*
 * Runs the form that creates an identity, or edits one when an id is given. The constructor builds
 * the widgets, fills the key list, loads the stored record and then remembers the form's values,
 * against which a later save compares. save() validates the fields, then either creates a record
 * or hands over to save_changes(), which replaces only what the user changed. The chosen
 * authentication type decides which fields show and which count. Errors appear in the dialog and
 * keep it open; a stored change emits identity_saved before the dialog accepts.
 */
#include "ui/vault/identities/identity_editor.h"

#include "base/constants.h"
#include "core/records/identity_manager.h"
#include "core/secrets/keychain.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger identity_editor_log("marivelt.ui.vault.identity_editor");

// These texts are both what the combo shows and what is stored as auth_type, so changing one would
// stop load() from matching existing records. The first is the preselected type for a new
// identity.
const QString AUTH_TYPES[] = {QStringLiteral("password"), QStringLiteral("key"), QStringLiteral("key+passphrase"),
                              QStringLiteral("agent")};

bool takes_password(const QString& type) {
    return type == QLatin1String("password") || type == QLatin1String("key+passphrase");
}

bool takes_key(const QString& type) {
    return type == QLatin1String("key") || type == QLatin1String("key+passphrase");
}

QLabel* identity_caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("caption"));
    return label;
}

QString editor_style() {
    // The first arg() call fills %1 to %9 in one pass; the second then takes the lowest markers
    // left, so BG_HOVER becomes %10 and the save button's text colour %11.
    return QStringLiteral(
               "QDialog { background: %1; }"
               "QLabel#caption { color: %2; font-size: 12px; font-weight: 600; }"
               "QLabel#error { color: %3; font-size: 12px; }"
               "QLineEdit, QComboBox { background: %4; color: %5; border: 1px solid %6; border-radius: 6px;"
               " padding: 8px 12px; font-size: 13px; }"
               "QLineEdit:focus, QComboBox:focus { border-color: %7; }"
               "QComboBox QAbstractItemView { background: %4; color: %5; selection-background-color: %7; }"
               "QPushButton#saveBtn { background: %7; color: %11; border: none; border-radius: 6px;"
               " padding: 8px 20px; font-size: 13px; font-weight: 600; }"
               "QPushButton#saveBtn:hover { background: %8; }"
               "QPushButton#cancelBtn { background: transparent; color: %9; border: 1px solid %6;"
               " border-radius: 6px; padding: 8px 16px; font-size: 13px; }"
               "QPushButton#cancelBtn:hover { background: %10; }")
        .arg(Colors::BG_PRIMARY, Colors::TEXT_SECONDARY, Colors::DANGER, Colors::BG_SURFACE, Colors::TEXT_PRIMARY,
             Colors::BORDER, Colors::ACCENT, Colors::ACCENT_HOVER, readable_on(Colors::BG_PRIMARY, Colors::TEXT_MUTED))
        .arg(Colors::BG_HOVER, readable_on(Colors::ACCENT, QStringLiteral("#ffffff")));
}

}  // namespace

IdentityEditor::IdentityEditor(IdentityManager& identities, Keychain& keychain, QWidget* parent,
                               std::optional<std::int64_t> identity_id)
    : QDialog(parent), _identities(identities), _keychain(keychain), _identity_id(identity_id) {
    setWindowTitle(identity_id ? QStringLiteral("Edit Identity") : QStringLiteral("New Identity"));
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(420, 380);
    setModal(true);
    // The order matters: load() looks up the stored key in the filled list, and apply_visibility()
    // is called directly because build_form() connects the type signal only after the combo
    // already has its first index.
    build_form();
    fill_key_choice();
    apply_visibility();
    if (_identity_id) load();
    // Taken after load() and trimmed as in save(), so stored text with outer blanks does not count
    // as an edit.
    _shown_label = _label->text().trimmed();
    _shown_username = _username->text().trimmed();
    _shown_type = _auth_type->currentText();
    _shown_key = chosen_key();
    // Connected only now, so the text load() puts in does not mark the password as changed.
    connect(_password, &QLineEdit::textChanged, this, [this] { _password_changed = true; });
    ThemeFollower::set_style_sheet(this, editor_style);
    // Polished first, so the hint counts the style sheet's fonts.
    ensurePolished();
    resize(size().expandedTo(sizeHint()));
}

std::optional<std::int64_t> IdentityEditor::chosen_key() const {
    // A key still selected in the hidden combo is ignored, so switching from "key" to "agent"
    // yields none.
    if (!takes_key(_auth_type->currentText())) return std::nullopt;
    const QVariant data = _key->currentData();
    return data.isValid() ? std::optional<std::int64_t>(data.value<qint64>()) : std::nullopt;
}

void IdentityEditor::build_form() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    _label = new QLineEdit(this);
    _label->setPlaceholderText(QStringLiteral("e.g. admin@prod"));
    _username = new QLineEdit(this);
    _username->setPlaceholderText(QStringLiteral("e.g. admin"));
    _auth_type = new QComboBox(this);
    for (const QString& type : AUTH_TYPES) _auth_type->addItem(type);
    _password_caption = identity_caption(QStringLiteral("Password"), this);
    _password = new QLineEdit(this);
    _password->setEchoMode(QLineEdit::Password);
    _key_caption = identity_caption(QStringLiteral("SSH Key"), this);
    _key = new QComboBox(this);

    layout->addWidget(identity_caption(QStringLiteral("Label"), this));
    layout->addWidget(_label);
    layout->addWidget(identity_caption(QStringLiteral("Username"), this));
    layout->addWidget(_username);
    layout->addWidget(identity_caption(QStringLiteral("Auth Type"), this));
    layout->addWidget(_auth_type);
    layout->addWidget(_password_caption);
    layout->addWidget(_password);
    layout->addWidget(_key_caption);
    layout->addWidget(_key);

    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("error"));
    _error->setWordWrap(true);
    _error->hide();
    layout->addWidget(_error);
    layout->addStretch(1);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelBtn"));
    // Push buttons in a dialog are auto-default unless told otherwise; turning that off here
    // leaves Return to Save even when Cancel has the focus.
    cancel->setAutoDefault(false);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("saveBtn"));
    save->setDefault(true);
    save->setCursor(Qt::PointingHandCursor);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);

    connect(_auth_type, &QComboBox::currentIndexChanged, this, [this] { apply_visibility(); });
    connect(cancel, &QPushButton::clicked, this, &IdentityEditor::reject);
    connect(save, &QPushButton::clicked, this, &IdentityEditor::save);
    // Typing a new password replaces one that could not be read.
    connect(_password, &QLineEdit::textEdited, this, [this] { _keep_unreadable_password = false; });
}

void IdentityEditor::fill_key_choice() {
    // Carries no data, so its invalid QVariant is what chosen_key() and save() read as no key.
    _key->addItem(QStringLiteral("— None —"));
    for (const SSHKey& key : _keychain.list_keys()) {
        const QString label = key.label.isEmpty() ? QStringLiteral("Unnamed") : key.label;
        // Both texts go into one arg() call, so a label containing "%2" is not filled in by
        // mistake. The id is stored as qint64, the type load() searches with.
        _key->addItem(QStringLiteral("%1 (%2)").arg(label, key.key_type), QVariant::fromValue<qint64>(*key.id));
    }
}

// Hidden fields keep their content, so switching the type away and back restores it; save() uses
// only those the type takes.
void IdentityEditor::apply_visibility() {
    const QString type = _auth_type->currentText();
    _password_caption->setVisible(takes_password(type));
    _password->setVisible(takes_password(type));
    _key_caption->setVisible(takes_key(type));
    _key->setVisible(takes_key(type));
    const bool passphrase = type == QLatin1String("key+passphrase");
    _password_caption->setText(passphrase ? QStringLiteral("Passphrase") : QStringLiteral("Password"));
    _password->setPlaceholderText(passphrase ? QStringLiteral("Key passphrase") : QStringLiteral("Enter password"));
}

void IdentityEditor::load() {
    const auto identity = _identities.get_identity(*_identity_id);
    // An identity deleted meanwhile leaves the form blank; a later save_changes() that finds no
    // record writes nothing.
    if (!identity) return;
    _label->setText(identity->label);
    _username->setText(identity->username);
    const int type_index = _auth_type->findText(identity->auth_type);
    // A type the combo does not know leaves "password" selected. That becomes _shown_type, so
    // unless the user picks another type the stored one stays as it is.
    if (type_index >= 0) _auth_type->setCurrentIndex(type_index);
    if (identity->ssh_key_id) {
        const int key_index = _key->findData(QVariant::fromValue<qint64>(*identity->ssh_key_id));
        if (key_index >= 0) _key->setCurrentIndex(key_index);
    }
    if (!takes_password(identity->auth_type)) return;
    try {
        const auto password = _identities.get_decrypted_password(*_identity_id);
        if (password && !password->isEmpty()) _password->setText(*password);
    } catch (const std::exception& error) {
        // Most likely a token from another device whose key has not reached this one yet.
        identity_editor_log.warning("Stored password of identity %d cannot be read: %s", *_identity_id, error.what());
        _keep_unreadable_password = true;
        show_error(
            QStringLiteral("The stored password cannot be read on this device; it is kept unless you type a new one."));
    }
}

void IdentityEditor::save() {
    const QString label = _label->text().trimmed();
    const QString username = _username->text().trimmed();
    const QString type = _auth_type->currentText();
    if (label.isEmpty()) return show_error(QStringLiteral("Label is required."));
    if (username.isEmpty()) return show_error(QStringLiteral("Username is required."));

    const QString password = takes_password(type) ? _password->text() : QString();
    // Only a new identity must have one: when editing, an empty field can mean an unreadable
    // password to keep or one to remove.
    if (takes_password(type) && password.isEmpty() && !_identity_id)
        return show_error(QStringLiteral("Password is required."));
    std::optional<std::int64_t> key_id;
    if (takes_key(type)) {
        const QVariant data = _key->currentData();
        if (!data.isValid()) return show_error(QStringLiteral("Select an SSH key."));
        key_id = data.value<qint64>();
    }

    try {
        // Called inside the try, so a failed update is shown in the form like a failed creation;
        // save_changes() closes the dialog itself.
        if (_identity_id) return save_changes(label, username, type);
        const std::int64_t id = _identities.create_identity(
            label, username, type, password.isEmpty() ? std::nullopt : std::optional<QString>(password), key_id);
        Q_EMIT identity_saved(id);
    } catch (const std::exception& error) {
        identity_editor_log.exception(error, "Saving the identity failed");
        return show_error(error_text(error));
    }
    accept();
}

void IdentityEditor::save_changes(const QString& label, const QString& username, const QString& type) {
    using Update = IdentityManager::PasswordUpdate;
    // Read again: a sync may have changed or deleted the identity while the dialog was open (it runs
    // inside this dialog's event loop).
    const std::optional<Identity> current = _identities.get_identity(*_identity_id);
    // Gone from the store: the dialog closes without writing or emitting, rather than bringing the
    // record back.
    if (!current) return accept();
    const bool type_changed = type != _shown_type;
    // A type change always counts as a key change, because the type decides whether chosen_key()
    // gives a key at all.
    const bool key_changed = type_changed || chosen_key() != _shown_key;
    // Starts as keep and moves away from it only for a reason: "password" to "agent" clears, new
    // text sets, and an emptied field clears. Typing and then erasing also clears an unreadable
    // password, since the first keystroke resets _keep_unreadable_password.
    Update password = Update::keep();
    if (!takes_password(type)) {
        if (type_changed) password = Update::clear();
    } else if (_password_changed) {
        const QString text = _password->text();
        if (!text.isEmpty()) {
            password = Update::set(text);
        } else if (!_keep_unreadable_password) {
            password = Update::clear();
        }
    }
    const bool changed = label != _shown_label || username != _shown_username || type_changed || key_changed ||
                         password.action != Update::Action::keep;
    if (changed) {
        // Each unchanged field falls back to the record just read. If the form loaded user
        // "admin", a sync stored "root" and the user edited only the label, the new label is saved
        // with "root".
        _identities.update_identity(*_identity_id, label != _shown_label ? label : current->label,
                                    username != _shown_username ? username : current->username,
                                    type_changed ? type : current->auth_type, password,
                                    key_changed ? chosen_key() : current->ssh_key_id);
        Q_EMIT identity_saved(*_identity_id);
    }
    // Also reached with no change, which closes as accepted but emits nothing.
    accept();
}

void IdentityEditor::show_error(const QString& text) {
    _error->setText(text);
    _error->show();
}

}  // namespace marivelt
