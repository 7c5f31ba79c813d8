#pragma once

#include "core/models/host_user_password.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace marivelt {

class HostUserPasswordManager;

// Keeps the further accounts of one host whose passwords its terminals can
// paste. Every Save and Delete goes to the credential store at once; the dialog
// gives nothing back and is only ever closed (rejected).
class UserPasswordsDialog : public QDialog {
    Q_OBJECT
public:
    UserPasswordsDialog(std::int64_t host_id, HostUserPasswordManager& user_passwords, QWidget* parent = nullptr);

    // Widgets, for tests.
    QListWidget* list() const { return _list; }
    QPushButton* add_button() const { return _add_button; }
    QPushButton* edit_button() const { return _edit_button; }
    QPushButton* delete_button() const { return _delete_button; }
    QWidget* form() const { return _form; }
    QLineEdit* label_field() const { return _label_field; }
    QLineEdit* username_field() const { return _username_field; }
    QLineEdit* password_field() const { return _password_field; }
    QLabel* password_label() const { return _password_label; }
    QPushButton* show_button() const { return _show_button; }
    QPushButton* save_button() const { return _save_button; }
    QPushButton* cancel_button() const { return _cancel_button; }
    QDialogButtonBox* button_box() const { return _button_box; }
    std::optional<std::int64_t> editing_id() const { return _editing_id; }

    void refresh();
    void start_add();
    void start_edit();
    void save();
    void delete_current();

Q_SIGNALS:
    // The message of a store error a handler met; the dialog stays as it was.
    void store_error(const QString& message);

private:
    void update_buttons();
    void report(const std::exception& failure);

    std::int64_t _host_id;
    HostUserPasswordManager& _user_passwords;
    std::vector<HostUserPassword> _entries;
    std::optional<std::int64_t> _editing_id;

    QListWidget* _list = nullptr;
    QPushButton* _add_button = nullptr;
    QPushButton* _edit_button = nullptr;
    QPushButton* _delete_button = nullptr;
    QWidget* _form = nullptr;
    QLineEdit* _label_field = nullptr;
    QLineEdit* _username_field = nullptr;
    QLabel* _password_label = nullptr;
    QLineEdit* _password_field = nullptr;
    QPushButton* _show_button = nullptr;
    QPushButton* _save_button = nullptr;
    QPushButton* _cancel_button = nullptr;
    QDialogButtonBox* _button_box = nullptr;
};

}  // namespace marivelt
