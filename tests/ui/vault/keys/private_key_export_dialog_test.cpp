#include "ui/vault/keys/private_key_export_dialog.h"

#include "ui/vault/vault_view_support.h"

#include "support/key_tools.h"
#include "ui/vault/keys/private_key_file.h"
#include "utils/crypto.h"
#include "utils/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStackedWidget>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

mode_t mode_of(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 0777;
}

class PrivateKeyExportTest : public UnlockedVaultFixture {
protected:
    static void enter(PrivateKeyExportDialog& dialog, const QString& text) {
        dialog.show();
        QLineEdit* master = field(&dialog, "Enter master password");
        master->setText(text);
        QTest::keyClick(master, Qt::Key_Return);
    }
    static int step(PrivateKeyExportDialog& dialog) { return dialog.findChild<QStackedWidget*>()->currentIndex(); }
    static QPushButton* save_button(PrivateKeyExportDialog& dialog) {
        for (auto* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == "Save to File") return button;
        }
        return nullptr;
    }
};

// A file that had wider rights is tightened before its first byte; a new one is 0600 whatever the umask.
TEST(PrivateKeyFileTest, WritesOwnerOnlyFiles) {
    QTemporaryDir dir;
    const QByteArray bytes("-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
    const QString existing = dir.filePath("existing");
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0644), 0);
    PrivateKeyFile::write(existing, bytes);
    EXPECT_EQ(mode_of(existing), 0600u);
    EXPECT_EQ(read_file(existing), bytes);

    const mode_t previous = ::umask(0);
    const QString fresh = dir.filePath("fresh");
    PrivateKeyFile::write(fresh, bytes);
    ::umask(previous);
    EXPECT_EQ(mode_of(fresh), 0600u);
    EXPECT_EQ(read_file(fresh), bytes);

    EXPECT_THROW(PrivateKeyFile::write(dir.filePath("no/such/folder/key"), bytes), IoError);
}

// A write cut short (here by a file size limit, as a kill or a full disk would) leaves
// the earlier file whole and no temporary beside it; a link chosen as the name stays a
// link to the file that gets the key.
TEST(PrivateKeyFileTest, AWriteCutShortLeavesTheEarlierFileAsItWas) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("id_ed25519");
    const QByteArray earlier(4096, 'x');
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    {
        const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit small = previous;
        small.rlim_cur = 100;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_THROW(PrivateKeyFile::write(existing, QByteArray(1000, 'k')), IoError);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previous_handler);
    }
    EXPECT_EQ(read_file(existing), earlier);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"id_ed25519"});

    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(existing, link));
    PrivateKeyFile::write(link, "key");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(read_file(existing), "key");
    EXPECT_EQ(mode_of(existing), 0600u);
}

TEST_F(PrivateKeyExportTest, ChecksThePasswordThenSavesTheStoredBytes) {
    const SSHKey key = keychain->generate_key("ed25519", 0, QStringLiteral("key pass"), "deploy");
    const QByteArray stored = *keychain->export_private_key(*key.id);
    PrivateKeyExportDialog dialog(*store, *keychain, key);

    enter(dialog, "");
    EXPECT_EQ(shown_error(&dialog), "Enter the master password.");
    enter(dialog, "wrong");
    EXPECT_EQ(shown_error(&dialog), "Incorrect master password.");
    EXPECT_EQ(field(&dialog, "Enter master password")->text(), "");
    EXPECT_EQ(step(dialog), 0);
    EXPECT_TRUE(store->is_unlocked());
    EXPECT_EQ(keychain->export_private_key(*key.id), stored);

    // The save dialog opens at once; cancelling it leaves step 2 ready for another try with the same name.
    QString proposed;
    choose_file_next({}, &proposed, &dialog);
    enter(dialog, MASTER);
    ASSERT_EQ(step(dialog), 1);
    EXPECT_EQ(proposed, "id_ed25519");
    EXPECT_TRUE(save_button(dialog)->isEnabled());

    const QString target = dir.filePath("exported_key");
    proposed.clear();
    choose_file_next(target, &proposed, &dialog);
    save_button(dialog)->click();
    EXPECT_EQ(proposed, "id_ed25519");
    EXPECT_EQ(read_file(target), stored);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(save_button(dialog)->isEnabled());
    auto* status = dialog.findChild<QLabel*>("status");
    EXPECT_EQ(status->text(), "Saved: " + target);

    // Still protected by the key's own passphrase, and it opens with it.
    EXPECT_EQ(run_tool_ok("ssh-keygen", {"-y", "-P", "key pass", "-f", target}).trimmed(), key.public_key->toUtf8());

    dialog.close();
    EXPECT_EQ(field(&dialog, "Enter master password")->text(), "");
}

TEST_F(PrivateKeyExportTest, UndecryptableMissingAndLocked) {
    SSHKey key = keychain->generate_key("rsa", 2048, std::nullopt, "r");
    EXPECT_EQ(PrivateKeyExportDialog::default_file_name("rsa"), "id_rsa");
    EXPECT_EQ(PrivateKeyExportDialog::default_file_name("ecdsa"), "id_ecdsa");
    EXPECT_EQ(PrivateKeyExportDialog::default_file_name("rsa-cert"), "id_key");
    {
        const QByteArray foreign = encrypt("elsewhere", derive_key("another device", generate_salt()));
        database->execute("UPDATE ssh_keys SET encrypted_private_key = ? WHERE id = ?", {foreign, *key.id});
        PrivateKeyExportDialog dialog(*store, *keychain, key);
        enter(dialog, MASTER);
        EXPECT_EQ(shown_error(&dialog), "Could not decrypt the key — check logs.");
        EXPECT_EQ(step(dialog), 0);
    }
    {
        database->execute("UPDATE ssh_keys SET encrypted_private_key = NULL WHERE id = ?", {*key.id});
        PrivateKeyExportDialog dialog(*store, *keychain, key);
        enter(dialog, MASTER);
        EXPECT_EQ(shown_error(&dialog), "Could not read the key — no data found.");
    }
    {
        store->lock();
        PrivateKeyExportDialog dialog(*store, *keychain, key);
        QString title;
        answer_next_box(QMessageBox::Ok, nullptr, &title, &dialog);
        enter(dialog, MASTER);
        EXPECT_EQ(title, "Vault Locked");
        EXPECT_EQ(step(dialog), 0);
        EXPECT_FALSE(store->is_unlocked());
    }
}

}  // namespace
