#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace marivelt {

class IdentityManager;
class Keychain;

// Creates one identity or edits an existing one: label, user name, authentication type, and a password or key
// passphrase and a stored key where the type needs them. Callers open it only while the store is unlocked.
class IdentityEditor : public QDialog {
    Q_OBJECT

public:
    IdentityEditor(IdentityManager& identities, Keychain& keychain, QWidget* parent = nullptr,
                   std::optional<std::int64_t> identity_id = std::nullopt);

Q_SIGNALS:
    // Once, after a successful save and before the dialog closes as accepted.
    void identity_saved(std::int64_t id);

private:
    void build_form();
    void fill_key_choice();
    void apply_visibility();
    void load();
    // The key the form chooses for its type; none when the type takes no key.
    std::optional<std::int64_t> chosen_key() const;
    void save();
    // An edit of a stored identity: only what the user changed is written over the identity as stored now.
    void save_changes(const QString& label, const QString& username, const QString& type);
    void show_error(const QString& text);

    IdentityManager& _identities;
    Keychain& _keychain;
    const std::optional<std::int64_t> _identity_id;
    // The stored password could not be read here: an untouched field leaves it as it is.
    bool _keep_unreadable_password = false;
    // The form as loaded, and whether the password field was changed since.
    QString _shown_label;
    QString _shown_username;
    QString _shown_type;
    std::optional<std::int64_t> _shown_key;
    bool _password_changed = false;
    QLineEdit* _label;
    QLineEdit* _username;
    QComboBox* _auth_type;
    QLabel* _password_caption;
    QLineEdit* _password;
    QLabel* _key_caption;
    QComboBox* _key;
    QLabel* _error;
};

}  // namespace marivelt
