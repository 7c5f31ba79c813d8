/*
 * Fills in IdentityEditor the way a user would and compares its error text, dialog result and
 * signal with what ends up in the database. A new identity must pass the checks on label,
 * username, password and key. An existing one is loaded into the same form, and its stored
 * password is kept, replaced or dropped depending on the chosen type and on whether the field was
 * changed. The fields are found by placeholder or by position, so the form's layout is part of
 * what these tests depend on.
 */
#include "ui/vault/identities/identity_editor.h"

#include "ui/vault/vault_view_support.h"

#include "utils/crypto.h"

#include <QComboBox>
#include <QSignalSpy>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

class IdentityEditorTest : public UnlockedVaultFixture {
protected:
    struct Form {
        QLineEdit* label;
        QLineEdit* username;
        QComboBox* type;
        QLineEdit* password;
        QComboBox* key;
    };

    // The password edit and both combo boxes are found by position: third line edit, first and
    // second combo. A new field placed ahead of them in the editor shifts these indexes.
    static Form form(IdentityEditor& editor) {
        auto combos = editor.findChildren<QComboBox*>();
        return {field(&editor, "e.g. admin@prod"), field(&editor, "e.g. admin"), combos.at(0),
                editor.findChildren<QLineEdit*>().at(2), combos.at(1)};
    }

    static void save(IdentityEditor& editor) { child<QPushButton>(&editor, "saveBtn")->click(); }

    // Stores a real key and returns its id. In the key combo, entry 0 means no key, so the first
    // key added is entry 1.
    std::int64_t add_key(const QString& label) { return *keychain->generate_key("ed25519", 0, std::nullopt, label).id; }
};

TEST_F(IdentityEditorTest, NewIdentityChecksAndStores) {
    const auto key_id = add_key("deploy");
    // Each row fills the whole form. Rows with an error must store nothing, and the remaining rows
    // must be read back as entered, apart from trimming and fields that the type does not use.
    struct Case {
        const char* name;
        QString label, username, type, password;
        int key_index;  // 0: "— None —"
        QString error;  // empty: saved
    } cases[] = {
        {"no label", "  ", "root", "password", "pw", 0, "Label is required."},
        {"no user", "web", " ", "password", "pw", 0, "Username is required."},
        {"no password", "web", "root", "password", "", 0, "Password is required."},
        {"no passphrase", "web", "root", "key+passphrase", "", 1, "Password is required."},
        {"key without key", "web", "root", "key", "", 0, "Select an SSH key."},
        {"passphrase without key", "web", "root", "key+passphrase", "pp", 0, "Select an SSH key."},
        {"password", " web ", " root ", "password", " pw ", 0, ""},
        {"key ignores the hidden password", "k", "u", "key", "hidden", 1, ""},
        {"key+passphrase", "kp", "u", "key+passphrase", "pp", 1, ""},
        {"agent", "a", "u", "agent", "hidden", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh editor for each case, so no text, error or dialog result carries over from the
        // one before.
        IdentityEditor editor(*identities, *keychain);
        EXPECT_EQ(editor.windowTitle(), "New Identity");
        QSignalSpy saved(&editor, &IdentityEditor::identity_saved);
        Form f = form(editor);
        f.label->setText(c.label);
        f.username->setText(c.username);
        f.type->setCurrentText(c.type);
        // setText also works on a field the type hides. The "hidden" rows use this to leave a
        // password behind that must not be stored.
        f.password->setText(c.password);
        f.key->setCurrentIndex(c.key_index);
        save(editor);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(shown_error(&editor), c.error);
            EXPECT_EQ(saved.count(), 0);
            // A refused save leaves the dialog open with its result unset, so the user can correct
            // the entry.
            EXPECT_NE(editor.result(), QDialog::Accepted);
            continue;
        }
        ASSERT_EQ(saved.count(), 1);
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        // The signal carries the id of the stored row, which is how the test finds it again.
        const auto id = saved.at(0).at(0).value<std::int64_t>();
        const auto identity = identities->get_identity(id);
        ASSERT_TRUE(identity);
        // Label and username lose their outer spaces: " web " is stored as "web".
        EXPECT_EQ(identity->label, c.label.trimmed());
        EXPECT_EQ(identity->username, c.username.trimmed());
        EXPECT_EQ(identity->auth_type, c.type);
        const bool takes_password = c.type == "password" || c.type == "key+passphrase";
        // The password is compared untrimmed, because spaces can be part of it: " pw " must come
        // back with both of them.
        EXPECT_EQ(identities->get_decrypted_password(id),
                  takes_password ? std::optional<QString>(c.password) : std::nullopt);
        // The agent row also selects key 1, yet its ssh_key_id must stay empty, since the type
        // decides what is stored.
        const bool takes_key = c.type == "key" || c.type == "key+passphrase";
        EXPECT_EQ(identity->ssh_key_id, takes_key ? std::optional<std::int64_t>(key_id) : std::nullopt);
    }
}

TEST_F(IdentityEditorTest, FieldsFollowTheType) {
    // A key without a label, to see the name the combo box falls back to.
    add_key("");
    IdentityEditor editor(*identities, *keychain);
    // isVisible() is false for each child of a window that is not shown, so without this the
    // visibility checks could not tell the types apart.
    editor.show();
    Form f = form(editor);
    EXPECT_EQ(f.key->itemText(0), "— None —");
    EXPECT_EQ(f.key->itemText(1), "Unnamed (ed25519)");
    const struct {
        const char* type;
        bool password, key;
        const char* placeholder;
    } rules[] = {{"password", true, false, "Enter password"},
                 {"key", false, true, "Enter password"},
                 {"key+passphrase", true, true, "Key passphrase"},
                 {"agent", false, false, "Enter password"}};
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.type);
        f.type->setCurrentText(rule.type);
        EXPECT_EQ(f.password->isVisible(), rule.password);
        EXPECT_EQ(f.key->isVisible(), rule.key);
        // The placeholder is checked for hidden password fields too: it must return to "Enter
        // password" after key+passphrase has changed it.
        EXPECT_EQ(f.password->placeholderText(), rule.placeholder);
        EXPECT_EQ(f.password->echoMode(), QLineEdit::Password);
    }
}

TEST_F(IdentityEditorTest, EditingKeepsOrReplacesTheStoredPassword) {
    const auto id = identities->create_identity("web", "root", "password", QStringLiteral("s3cret"));
    {
        // Passing an id turns the editor into an edit form for that row; the null argument before
        // it is the parent.
        IdentityEditor editor(*identities, *keychain, nullptr, id);
        EXPECT_EQ(editor.windowTitle(), "Edit Identity");
        EXPECT_EQ(form(editor).password->text(), "s3cret");
        save(editor);
        EXPECT_EQ(editor.result(), QDialog::Accepted);
    }
    // Saved again from the field: the same password under a fresh token.
    EXPECT_EQ(identities->get_decrypted_password(id), "s3cret");
    {
        IdentityEditor editor(*identities, *keychain, nullptr, id);
        // When editing, an emptied field removes the stored password and the save is accepted,
        // whereas a new identity with an empty password is refused.
        form(editor).password->clear();
        save(editor);
        EXPECT_EQ(editor.result(), QDialog::Accepted);
    }
    EXPECT_FALSE(identities->get_identity(id)->encrypted_password);

    // Puts a password back, so that the type change below has something to drop.
    identities->update_identity(id, "web", "root", "password", IdentityManager::PasswordUpdate::set("again"),
                                std::nullopt);
    {
        IdentityEditor editor(*identities, *keychain, nullptr, id);
        // The password loaded into the field is left alone; switching to agent is what removes it
        // from the row.
        form(editor).type->setCurrentText("agent");
        save(editor);
    }
    EXPECT_FALSE(identities->get_identity(id)->encrypted_password);
    EXPECT_EQ(identities->get_identity(id)->auth_type, "agent");
}

// A token made under another device's key is kept byte for byte unless a new password is typed.
TEST_F(IdentityEditorTest, UnreadablePasswordIsKeptByAnUntouchedSave) {
    // A valid token, but made with a key derived from another passphrase and a new salt, so this
    // vault's key cannot open it.
    const QByteArray foreign = encrypt("elsewhere", derive_key("another device", generate_salt()));
    const auto id = identities->create_identity("web", "root", "key+passphrase", std::nullopt, add_key("k"));
    // Written by SQL, because the manager would encrypt a password with this vault's own key.
    database->execute("UPDATE identities SET encrypted_password = ? WHERE id = ?", {foreign, id});
    {
        IdentityEditor editor(*identities, *keychain, nullptr, id);
        // The field stays empty and the notice is there as soon as the editor opens, before any
        // save.
        EXPECT_EQ(form(editor).password->text(), "");
        EXPECT_EQ(shown_error(&editor),
                  "The stored password cannot be read on this device; it is kept unless you type a new one.");
        // Editing another field must not count as touching the password.
        form(editor).label->setText("renamed");
        save(editor);
        EXPECT_EQ(editor.result(), QDialog::Accepted);
    }
    EXPECT_EQ(identities->get_identity(id)->label, "renamed");
    EXPECT_EQ(identities->get_identity(id)->encrypted_password, foreign);
    {
        IdentityEditor editor(*identities, *keychain, nullptr, id);
        // keyClicks sends real key events, which make QLineEdit emit textEdited; a call to setText
        // would not.
        QTest::keyClicks(form(editor).password, "typed");
        save(editor);
    }
    EXPECT_EQ(identities->get_decrypted_password(id), "typed");
}

TEST_F(IdentityEditorTest, KeyDeletedBeforeSaveShowsTheRefusal) {
    const auto key_id = add_key("gone soon");
    const auto id = identities->create_identity("web", "root", "agent");
    IdentityEditor editor(*identities, *keychain, nullptr, id);
    QSignalSpy saved(&editor, &IdentityEditor::identity_saved);
    Form f = form(editor);
    f.type->setCurrentText("key");
    f.key->setCurrentIndex(1);
    // The delete goes through because the stored row still has the agent type and refers to no
    // key. The open form, however, still has the deleted key selected.
    keychain->delete_key(key_id);
    save(editor);
    // Checks just that some message is shown, not its wording. The row must also keep its old
    // type.
    EXPECT_FALSE(shown_error(&editor).isEmpty());
    EXPECT_EQ(saved.count(), 0);
    EXPECT_NE(editor.result(), QDialog::Accepted);
    EXPECT_EQ(identities->get_identity(id)->auth_type, "agent");
}

TEST_F(IdentityEditorTest, MissingIdentityOrKeyOpensEmpty) {
    // No row has this id. The editor still opens as an edit form, with empty fields.
    IdentityEditor missing(*identities, *keychain, nullptr, 999);
    EXPECT_EQ(missing.windowTitle(), "Edit Identity");
    EXPECT_EQ(form(missing).label->text(), "");

    const auto key_id = add_key("k");
    const auto id = identities->create_identity("web", "root", "key", std::nullopt, key_id);
    // With foreign keys enforced, SQLite would not let the row keep a reference to a deleted key.
    // Enforcement is switched off for the delete and back on before the editor is used.
    database->execute("PRAGMA foreign_keys = OFF");
    database->execute("DELETE FROM ssh_keys WHERE id = ?", {key_id});
    database->execute("PRAGMA foreign_keys = ON");
    IdentityEditor editor(*identities, *keychain, nullptr, id);
    EXPECT_EQ(form(editor).key->currentIndex(), 0);
    // The dangling reference shows as no selection, and saving asks for a key instead of storing
    // the identity without one.
    save(editor);
    EXPECT_EQ(shown_error(&editor), "Select an SSH key.");
}

}  // namespace
