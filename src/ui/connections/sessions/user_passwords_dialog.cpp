/*
 * Lists the passwords stored for one host and adds, edits or deletes them through the manager.
 * Each confirmed change is stored at once, so Close has nothing to commit. Add and Edit prepare
 * the same form, and the id they set or clear decides whether saving updates an entry or adds one.
 * After a successful change the list is read again; a failed one is reported and leaves list and
 * form as they were.
 */
#include "ui/connections/sessions/user_passwords_dialog.h"

#include "core/records/host_user_password_manager.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger user_passwords_dialog_log("marivelt.ui.connections.user_passwords_dialog");

// Each row carries its entry's id under this role, so Edit and Delete find the entry by id and not
// by row number or text.
constexpr int ENTRY_ID_ROLE = Qt::UserRole;

}  // namespace

UserPasswordsDialog::UserPasswordsDialog(std::int64_t host_id, HostUserPasswordManager& user_passwords, QWidget* parent)
    : QDialog(parent), _host_id(host_id), _user_passwords(user_passwords) {
    setWindowTitle(QStringLiteral("User Passwords"));
    setMinimumWidth(420);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    _list = new QListWidget(this);
    layout->addWidget(_list);

    auto* list_buttons = new QHBoxLayout;
    _add_button = new QPushButton(QStringLiteral("Add"), this);
    _edit_button = new QPushButton(QStringLiteral("Edit"), this);
    _delete_button = new QPushButton(QStringLiteral("Delete"), this);
    list_buttons->addWidget(_add_button);
    list_buttons->addWidget(_edit_button);
    list_buttons->addWidget(_delete_button);
    list_buttons->addStretch(1);
    layout->addLayout(list_buttons);

    // The fields and the Save and Cancel buttons are children of this one widget, so showing or
    // hiding it switches the whole form.
    _form = new QWidget(this);
    auto* form_layout = new QVBoxLayout(_form);
    form_layout->setContentsMargins(0, 0, 0, 0);
    form_layout->setSpacing(4);
    form_layout->addWidget(new QLabel(QStringLiteral("Label:"), _form));
    _label_field = new QLineEdit(_form);
    _label_field->setPlaceholderText(QStringLiteral("e.g. root, deploy user"));
    form_layout->addWidget(_label_field);
    form_layout->addWidget(new QLabel(QStringLiteral("Username:"), _form));
    _username_field = new QLineEdit(_form);
    _username_field->setPlaceholderText(QStringLiteral("e.g. root"));
    form_layout->addWidget(_username_field);
    _password_label = new QLabel(QStringLiteral("Password:"), _form);
    form_layout->addWidget(_password_label);
    auto* password_row = new QHBoxLayout;
    _password_field = new QLineEdit(_form);
    _password_field->setEchoMode(QLineEdit::Password);
    _password_field->setPlaceholderText(QStringLiteral("Leave blank to keep existing"));
    _show_button = new QPushButton(QStringLiteral("Show"), _form);
    _show_button->setCheckable(true);
    _show_button->setFixedWidth(32);
    password_row->addWidget(_password_field);
    password_row->addWidget(_show_button);
    form_layout->addLayout(password_row);
    auto* form_buttons = new QHBoxLayout;
    form_buttons->addStretch(1);
    _save_button = new QPushButton(QStringLiteral("Save"), _form);
    _cancel_button = new QPushButton(QStringLiteral("Cancel"), _form);
    form_buttons->addWidget(_save_button);
    form_buttons->addWidget(_cancel_button);
    form_layout->addLayout(form_buttons);
    // Stays hidden until start_add() or start_edit() has set its fields and the id that save()
    // relies on.
    _form->hide();
    layout->addWidget(_form);

    _button_box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(_button_box);

    // No button is the dialog's default: Return in the form saves the entry (below) and must never reach
    // Close, which would throw away what was typed.
    for (QPushButton* button : _button_box->findChildren<QPushButton*>()) {
        // Qt makes push buttons in a dialog auto-default unless told otherwise, so the flag has to
        // be cleared on each of them.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    for (QPushButton* button : {_add_button, _edit_button, _delete_button, _show_button, _save_button, _cancel_button})
        button->setAutoDefault(false);
    for (QLineEdit* field : {_label_field, _username_field, _password_field})
        connect(field, &QLineEdit::returnPressed, this, &UserPasswordsDialog::save);

    // Covers both clicks and keyboard moves; the row number the signal carries is not needed and
    // is dropped.
    connect(_list, &QListWidget::currentRowChanged, this, &UserPasswordsDialog::update_buttons);
    connect(_add_button, &QPushButton::clicked, this, &UserPasswordsDialog::start_add);
    connect(_edit_button, &QPushButton::clicked, this, &UserPasswordsDialog::start_edit);
    connect(_delete_button, &QPushButton::clicked, this, &UserPasswordsDialog::delete_current);
    connect(_save_button, &QPushButton::clicked, this, &UserPasswordsDialog::save);
    // Cancel only hides the form. The typed text and the id being edited stay until the next Add
    // or Edit replaces them.
    connect(_cancel_button, &QPushButton::clicked, _form, &QWidget::hide);
    // The button is checkable, so the signal carries its new state: pressed in shows the password
    // and offers Hide, released masks it and offers Show.
    connect(_show_button, &QPushButton::toggled, this, [this](bool shown) {
        _password_field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        _show_button->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
    });
    // Close has the reject role in a button box, so a click on it arrives as rejected.
    connect(_button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Comes last because it fills the list and sets the buttons created above.
    refresh();
}

void UserPasswordsDialog::report(const std::exception& failure) {
    user_passwords_dialog_log.exception(failure, "User password operation failed for host %lld",
                                        static_cast<long long>(_host_id));
    const QString message = error_text(failure);
    // Emitted before the message box, which blocks until the user dismisses it.
    Q_EMIT store_error(message);
    QMessageBox::warning(this, QStringLiteral("User Passwords"), message);
}

void UserPasswordsDialog::refresh() {
    try {
        // Read before the list is cleared: if this throws, the rows shown and the stored entries
        // both stay as they were and still match.
        _entries = _user_passwords.list_user_passwords(_host_id);
    } catch (const std::exception& failure) {
        report(failure);
        return;
    }
    _list->clear();
    for (const HostUserPassword& entry : _entries) {
        // Both values are filled in by one call, so a label that itself contains "%2" is left as
        // typed. Label "deploy" with username "root" reads "deploy (root)".
        auto* item = new QListWidgetItem(QStringLiteral("%1 (%2)").arg(entry.label, entry.username), _list);
        item->setData(ENTRY_ID_ROLE, QVariant::fromValue<qlonglong>(entry.id.value_or(0)));
    }
    _list->setCurrentRow(-1);
    // Called directly because the list sends no change signal when its current row was already -1.
    update_buttons();
}

void UserPasswordsDialog::update_buttons() {
    const bool has_current = _list->currentItem() != nullptr;
    _edit_button->setEnabled(has_current);
    _delete_button->setEnabled(has_current);
}

void UserPasswordsDialog::start_add() {
    // With no id set, save() adds a new entry.
    _editing_id.reset();
    // The fields may still hold the text of an entry that was edited or cancelled before.
    _label_field->clear();
    _username_field->clear();
    _password_field->clear();
    _password_label->setText(QStringLiteral("Password:"));
    _password_field->setPlaceholderText(QStringLiteral("Required"));
    _form->show();
    _label_field->setFocus();
}

void UserPasswordsDialog::start_edit() {
    QListWidgetItem* item = _list->currentItem();
    if (!item) return;
    const std::int64_t id = item->data(ENTRY_ID_ROLE).toLongLong();
    // An entry without an id is stored in its row as 0 but does not compare equal to 0, so it
    // cannot be opened for editing.
    auto found = std::find_if(_entries.begin(), _entries.end(), [id](const HostUserPassword& e) { return e.id == id; });
    if (found == _entries.end()) return;
    _editing_id = id;
    _label_field->setText(found->label);
    _username_field->setText(found->username);
    // The stored password is not loaded into the form; a field left blank tells save() to keep it.
    _password_field->clear();
    _password_label->setText(QStringLiteral("Password (leave blank to keep current):"));
    _password_field->setPlaceholderText(QStringLiteral("Leave blank to keep existing"));
    _form->show();
    _label_field->setFocus();
}

void UserPasswordsDialog::save() {
    // Label and username lose surrounding spaces, so "  root " is stored as "root" and a label of
    // spaces alone counts as empty. The password is taken exactly as typed, since spaces can
    // belong to it.
    const QString label = _label_field->text().trimmed();
    const QString username = _username_field->text().trimmed();
    const QString password = _password_field->text();
    if (label.isEmpty() || username.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Validation"), QStringLiteral("Label and username are required."));
        return;
    }
    try {
        if (!_editing_id) {
            // A blank password means "keep" only when there is an entry to keep it from; a new
            // entry must have one.
            if (password.isEmpty()) {
                QMessageBox::warning(this, QStringLiteral("Validation"),
                                     QStringLiteral("Password is required when adding."));
                return;
            }
            _user_passwords.add_user_password(_host_id, label, username, password);
        } else {
            // A blank field is passed as no value rather than as an empty string, which keeps
            // "unchanged" apart from a new password.
            _user_passwords.update_user_password(*_editing_id, label, username,
                                                 password.isEmpty() ? std::nullopt : std::optional<QString>(password));
        }
    } catch (const std::exception& failure) {
        // Nothing was stored: the form stays open with what the user typed.
        report(failure);
        return;
    }
    // Reached only after the store accepted the change; each earlier exit leaves the form open for
    // correction.
    _form->hide();
    refresh();
}

void UserPasswordsDialog::delete_current() {
    QListWidgetItem* item = _list->currentItem();
    if (!item) return;
    // Read before the question is shown, so the answer applies to the entry named in it.
    const std::int64_t id = item->data(ENTRY_ID_ROLE).toLongLong();
    const auto answer =
        QMessageBox::question(this, QStringLiteral("Delete"), QStringLiteral("Delete %1?").arg(item->text()),
                              QMessageBox::Yes | QMessageBox::No);
    // Anything but an explicit Yes, such as dismissing the box, deletes nothing.
    if (answer != QMessageBox::Yes) return;
    try {
        _user_passwords.delete_user_password(id);
    } catch (const std::exception& failure) {
        report(failure);
        return;
    }
    // The form may be showing the entry just deleted, and saving it would update one that no
    // longer exists. An addition in progress is closed along with it.
    _form->hide();
    refresh();
}

}  // namespace marivelt
