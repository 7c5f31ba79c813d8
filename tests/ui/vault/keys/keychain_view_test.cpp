/*
 * Tests making, importing and deleting keys through KeychainView and its dialogs, with outside
 * tools as judges: ssh-keygen reads exported keys, and libssh logs in to a real sshd. Generation
 * can run on a worker pool and ends with a signal, while an import runs in the calling thread and
 * asks for passphrases in modal dialogs. Handlers for menus and dialogs are armed before the
 * action that opens them, and a handler may arm the next one from inside. A locked vault must
 * refuse both ways of adding a key and recover after an unlock and a refresh.
 */
#include "ui/vault/keys/keychain_view.h"

#include "ui/vault/vault_view_support.h"

#include "support/key_tools.h"
#include "support/sshd_suite.h"
#include "ui/vault/keys/generate_key_dialog.h"
#include "ui/vault/keys/key_file_import.h"
#include "ui/vault/keys/key_list_item.h"
#include "ui/widgets/empty_state.h"
#include "utils/worker_pool.h"

#include <QComboBox>
#include <QFile>
#include <QSignalSpy>
#include <QSpinBox>

#include <libssh/libssh.h>

#include <sys/stat.h>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

class KeychainViewTest : public UnlockedVaultFixture {
protected:
    // Puts test files in the fixture's own directory, next to the vault.
    QString path(const QString& name) const { return dir.filePath(name); }

    // Hidden rows are left out, so the result matches what the user sees.
    static QStringList labels(KeychainView& view) {
        QStringList texts;
        for (auto* row : view.findChildren<KeyListItem*>()) {
            if (row->isHidden()) continue;
            texts << row->findChild<QLabel*>("keyLabel")->text();
        }
        return texts;
    }

    // Fills the generation dialog that `start` opens and waits until the pair is stored.
    void generate(KeychainView& view, const QString& type, int bits, const QString& passphrase, const QString& label,
                  const std::function<void()>& start) {
        // Created before the start, so that a generation which finishes within the call is counted
        // too.
        QSignalSpy finished(&view, &KeychainView::generation_finished);
        on_next_modal([&](QWidget* modal) {
            auto* dialog = qobject_cast<GenerateKeyDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            field(dialog, "e.g. my-server-key")->setText(label);
            // The type has to be set before the size: choosing a type resets the size field and
            // its range, which would undo a value set earlier.
            dialog->findChild<QComboBox*>()->setCurrentText(type);
            dialog->findChild<QSpinBox*>()->setValue(bits);
            field(dialog, "Leave empty for no passphrase")->setText(passphrase);
            child<QPushButton>(dialog, "generateBtn")->click();
        });
        start();
        // A pair made before the pool's answer is awaited is stored at once; otherwise the view stays busy.
        if (view.is_generating()) {
            EXPECT_FALSE(child<QPushButton>(&view, "generateKeyBtn")->isEnabled());
            view.generate();  // refused while busy: no second dialog opens
            // Allows a full minute, since the time for an RSA pair varies with the search for
            // primes. A failed ASSERT leaves just this helper, not the calling test.
            ASSERT_TRUE(finished.wait(60000));
        }
        // One signal in total, which also shows that the refused second call started nothing of
        // its own.
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(view.is_generating());
    }

    // Unlike labels(), this counts hidden rows as well, so the index refers to the full list of
    // row objects.
    void right_click(KeychainView& view, int row) {
        auto rows = view.findChildren<KeyListItem*>();
        QTest::mouseClick(rows.at(row), Qt::RightButton);
    }

    // A fixture member, so it outlives the views that the test bodies create on it.
    WorkerPool pool{2};
};

// ssh-keygen is the oracle: the exported private key gives back the stored public line and fingerprint.
TEST_F(KeychainViewTest, GeneratedKeysOpenWithSshKeygen) {
    KeychainView view(*keychain, *store, *identities, pool);
    // bits is what goes into the size field, recorded_bits what the stored key must report.
    struct Case {
        const char* type;
        int bits;
        int recorded_bits;
    } cases[] = {{"ed25519", 256, 256}, {"rsa", 2048, 2048}, {"ecdsa", 256, 256}, {"ecdsa", 384, 384}};
    int made = 0;
    for (const auto& c : cases) {
        // Each type and size is made once without and once with a passphrase, which gives eight
        // keys in all.
        for (const QString& passphrase : {QString(), QStringLiteral("key pass")}) {
            // An RSA key of 2048 bits becomes "rsa-2048-1" without a passphrase and "rsa-2048-0"
            // with one. The label has to be unique, because it is used to find the key again and
            // to name its file.
            const QString label = QStringLiteral("%1-%2-%3").arg(c.type).arg(c.bits).arg(passphrase.isEmpty());
            SCOPED_TRACE(label.toStdString());
            generate(view, c.type, c.bits, passphrase, label, [&] {
                // The first key through the empty state's action, the rest through the toolbar.
                if (made == 0) {
                    view.findChild<QPushButton*>("empty_state_action")->click();
                } else {
                    child<QPushButton>(&view, "generateKeyBtn")->click();
                }
            });
            ++made;
            const auto keys = keychain->list_keys();
            auto key = std::find_if(keys.begin(), keys.end(), [&](const SSHKey& k) { return k.label == label; });
            ASSERT_NE(key, keys.end());
            EXPECT_EQ(key->key_type, c.type);
            EXPECT_EQ(key->bits, c.recorded_bits);
            const QString file = path(label);
            // ssh-keygen refuses a private key file that other users can read, hence the helper
            // for private files.
            write_private_file(file, *keychain->export_private_key(*key->id));
            // The -y option derives the public line from the private key, so a match shows that
            // the halves belong together and that the passphrase opens the file. trimmed() drops
            // the newline at the end of the output.
            EXPECT_EQ(run_tool_ok("ssh-keygen", {"-y", "-P", passphrase, "-f", file}).trimmed(),
                      key->public_key->toUtf8());
            EXPECT_EQ(ssh_keygen_fingerprint(file), *key->fingerprint);
            // The view must have added the row by itself; nothing here calls refresh().
            EXPECT_EQ(labels(view).size(), made);
        }
    }
}

TEST_F(KeychainViewTest, SizeFieldFollowsTheType) {
    GenerateKeyDialog dialog;
    auto* type = dialog.findChild<QComboBox*>();
    auto* bits = dialog.findChild<QSpinBox*>();
    EXPECT_EQ(type->currentText(), "ed25519");
    EXPECT_EQ(bits->value(), 256);
    EXPECT_FALSE(bits->isEnabled());
    EXPECT_EQ(bits->buttonSymbols(), QAbstractSpinBox::NoButtons) << "Ed25519 has one size: nothing to step";
    // Each change of type brings in that type's default size and limits, and unlocks the field
    // where there is a choice.
    type->setCurrentText("rsa");
    EXPECT_EQ(bits->value(), 4096);
    EXPECT_TRUE(bits->isEnabled());
    EXPECT_EQ(bits->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
    type->setCurrentText("ecdsa");
    EXPECT_EQ(bits->value(), 256);
    EXPECT_EQ(bits->maximum(), 384);
    // Coming back from ecdsa, the size must be 4096 again, not the 256 or the maximum of 384 that
    // applied in between.
    type->setCurrentText("rsa");
    EXPECT_EQ(bits->value(), 4096);
    EXPECT_EQ(bits->singleStep(), 1024);
    type->setCurrentText("ed25519");
    EXPECT_EQ(bits->value(), 256);
    EXPECT_FALSE(bits->isEnabled());
    EXPECT_EQ(bits->buttonSymbols(), QAbstractSpinBox::NoButtons);
    field(&dialog, "e.g. my-server-key")->setText("  spaced  ");
    // The label is trimmed, and a passphrase left empty is reported as absent rather than as an
    // empty string.
    EXPECT_EQ(dialog.get_params().label, "spaced");
    EXPECT_FALSE(dialog.get_params().passphrase);
}

TEST_F(KeychainViewTest, ImportTable) {
    KeychainView view(*keychain, *store, *identities, pool);
    const auto pem = make_pem_fixtures(dir.path());
    // Looks a fixture up by file name. If it is missing, the test is marked as failed and an empty
    // fixture is returned, because a lambda that returns a value cannot use ASSERT.
    auto fixture = [&](const char* name) {
        for (const auto& f : pem) {
            if (f.name == QLatin1String(name)) return f;
        }
        ADD_FAILURE() << "no fixture " << name;
        return PemFixture();
    };
    const PemFixture rsa = fixture("rsa_traditional_encrypted.pem");
    const QString rsa_pass = QString::fromUtf8(rsa.passphrase);
    // One key without a passphrase and one with, both in the format that ssh-keygen writes itself.
    run_tool_ok("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", path("id_ed25519")});
    run_tool_ok("ssh-keygen", {"-q", "-t", "ed25519", "-N", "ed pass", "-f", path("id_ed25519_protected")});
    // Readable and small, but not a key, so the import has to fail on the content.
    write_private_file(path("notes.txt"), "just some text\n");

    struct Case {
        QString file;
        QStringList answers;  // passphrases typed in turn; "" cancels
        bool stored;
        QString prompt_after_first;  // the prompt shown for the second answer
    } cases[] = {
        {fixture("ed25519_pkcs8.pem").path, {}, true, {}},
        {fixture("rsa_pkcs8.pem").path, {}, true, {}},
        {rsa.path, {"wrong", rsa_pass}, true, "Wrong passphrase"},
        {rsa.path, {""}, false, {}},
        {path("id_ed25519"), {}, true, {}},
        {path("id_ed25519_protected"), {"wrong", "ed pass"}, true, "Wrong passphrase"},
        {path("notes.txt"), {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // The stored keys pile up over the cases, so each case is measured against the count
        // before it.
        const auto before = keychain->list_keys().size();
        auto prompts = std::make_shared<QStringList>();
        bool masked = true;
        // Answer each passphrase question in turn.
        std::function<void(int)> answer = [&, prompts](int index) {
            if (index >= c.answers.size()) return;
            on_next_modal([&, prompts, index](QWidget* modal) {
                auto* dialog = qobject_cast<QInputDialog*>(modal);
                ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
                prompts->append(dialog->labelText());
                // Stays true only if each prompt of the case hides what is typed.
                masked = masked && dialog->textEchoMode() == QLineEdit::Password;
                // An empty answer stands for Cancel, so no handler is armed for a further
                // question.
                if (c.answers[index].isEmpty()) return dialog->reject();
                // The next handler must be in place before accept(), because the import goes on
                // from there and may open its next prompt.
                answer(index + 1);
                dialog->setTextValue(c.answers[index]);
                dialog->accept();
            });
        };
        answer(0);
        QString warning;
        // A cancelled prompt is the user's own choice and brings no warning. Of the two cases that
        // store nothing, just the text file does.
        const bool expect_warning = !c.stored && c.answers.isEmpty();
        if (expect_warning) answer_next_box(QMessageBox::Ok, &warning);
        const auto key = import_key_file(*keychain, c.file, &view);
        EXPECT_EQ(key.has_value(), c.stored);
        EXPECT_EQ(keychain->list_keys().size(), before + (c.stored ? 1 : 0));
        // Keys without a passphrase must not prompt at all, and a protected one must prompt once
        // for each answer.
        EXPECT_EQ(prompts->size(), c.answers.size());
        EXPECT_TRUE(masked);
        if (prompts->size() > 1) {
            EXPECT_TRUE(prompts->at(1).startsWith(c.prompt_after_first));
        }
        if (expect_warning) {
            EXPECT_TRUE(warning.startsWith("Could not import \"notes.txt\"")) << warning.toStdString();
        }
        if (key) {
            // The exported key matches the file byte for byte, so a protected key keeps its own
            // encryption.
            EXPECT_EQ(keychain->export_private_key(*key->id), read_file(c.file));
        }
    }
}

TEST_F(KeychainViewTest, ImportRefusesWhatIsNotASmallRegularFile) {
    KeychainView view(*keychain, *store, *identities, pool);
    // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to
    // be settled without waiting on the pipe.
    ASSERT_EQ(::mkfifo(path("pipe").toLocal8Bit().constData(), 0600), 0);
    QFile big(path("big_key"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte above the limit, the smallest size that must be refused.
    big.write(QByteArray(KEY_FILE_SIZE_LIMIT + 1, 'A'));
    big.close();
    struct Case {
        QString file;
        QString reason;
    };
    const std::vector<Case> cases = {
        {path("pipe"), "Not a regular file."},
        {"/dev/zero", "Not a regular file."},
        {path("big_key"), "The file is larger than 1 MiB; no key file is."},
        {dir.path(), "Not a regular file."},
        {path("missing"), "The file does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        QString warning;
        answer_next_box(QMessageBox::Ok, &warning);
        EXPECT_FALSE(import_key_file(*keychain, c.file, &view).has_value());
        // The reason is the last line of the warning, after the line break.
        EXPECT_TRUE(warning.endsWith("\n" + c.reason)) << warning.toStdString();
        // Checked after each case, so a refused file that left a key behind is caught at its own
        // trace.
        EXPECT_TRUE(keychain->list_keys().empty());
    }
}

TEST_F(KeychainViewTest, ImportThroughTheToolbarIsLabelledWithTheFileName) {
    KeychainView view(*keychain, *store, *identities, pool);
    run_tool_ok("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", path("id_work")});
    // Arms the answer for the file chooser that the import button opens.
    choose_file_next(path("id_work"));
    child<QPushButton>(&view, "importBtn")->click();
    EXPECT_EQ(labels(view), QStringList{"id_work"});
}

// Return on the question takes its default answer, which keeps the key.
TEST_F(KeychainViewTest, ReturnOnTheDeleteQuestionKeepsTheKey) {
    keychain->generate_key("ed25519", 0, std::nullopt, "kept");
    KeychainView view(*keychain, *store, *identities, pool);
    // The menu entry leads to the question, so both handlers are armed before the right click
    // starts the chain.
    on_next_popup([](QMenu* menu) { choose(menu, "Delete"); });
    bool asked = false;
    on_next_modal([&asked](QWidget* modal) {
        auto* question = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->windowTitle(), "Delete Key");
        asked = true;
        QTest::keyClick(question, Qt::Key_Return);
    });
    right_click(view, 0);
    // The question may open after the click has returned. This waits until it was seen and no
    // modal window is left.
    QTRY_VERIFY_WITH_TIMEOUT(asked && !QApplication::activeModalWidget(), 10000);
    // Lets events that are still queued run first, so a deletion carried out late would show in
    // the checks below.
    QApplication::processEvents();
    EXPECT_EQ(keychain->list_keys().size(), 1u);
    EXPECT_EQ(labels(view), QStringList{"kept"});
}

TEST_F(KeychainViewTest, DeletionRefusedForAKeyInUseNamesTheIdentity) {
    const SSHKey used = keychain->generate_key("ed25519", 0, std::nullopt, "used");
    // This identity refers to the key, which is what makes the deletion fail.
    identities->create_identity("deploy bot", "root", "key", std::nullopt, *used.id);
    KeychainView view(*keychain, *store, *identities, pool);

    on_next_popup([](QMenu* menu) {
        // An unlocked view offers the full menu, in this order.
        EXPECT_EQ(entries(menu), (QStringList{"Copy Public Key", "Export Public Key", "Export Private Key", "Delete"}));
        choose(menu, "Delete");
    });
    QString text, title;
    on_next_modal([&](QWidget* modal) {
        auto* question = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->windowTitle(), "Delete Key");
        // Armed inside the handler, just before Yes is pressed. Armed any earlier, it could have
        // answered the question instead of the refusal that follows it.
        answer_next_box(QMessageBox::Ok, &text, &title);  // the question is hidden by then
        question->button(QMessageBox::Yes)->click();
    });
    right_click(view, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty(), 10000);
    EXPECT_EQ(title, "Key In Use");
    // The refusal names the identity, so the user knows where the key is still in use.
    EXPECT_TRUE(text.contains("\"deploy bot\"")) << text.toStdString();
    EXPECT_EQ(keychain->list_keys().size(), 1u);
    EXPECT_EQ(labels(view), QStringList{"used"});
}

TEST_F(KeychainViewTest, ALockAtRunTimeIsMetWhenAnActionStartsAndAnUnlockRevivesTheView) {
    KeychainView view(*keychain, *store, *identities, pool);
    auto* generate = child<QPushButton>(&view, "generateKeyBtn");
    auto* import = child<QPushButton>(&view, "importBtn");
    store->lock();  // as a sync that changed the vault key does
    struct Case {
        const char* name;
        std::function<void()> start;
    };
    const std::vector<Case> cases = {
        {"Generate Key", [&] { generate->click(); }},
        {"Import", [&] { import->click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before this one left both buttons disabled, and click() has no effect on a
        // disabled button, so the second case would otherwise open no box.
        generate->setEnabled(true);  // the button as it was before the lock
        import->setEnabled(true);
        QString title;
        QWidget* asked = nullptr;
        on_next_modal([&](QWidget* modal) {
            asked = modal;
            // Anything but a message box, such as the generation dialog or a file chooser, fails
            // here: the lock must be reported before the user is asked for input.
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr) << "the lock is told before anything else opens";
            title = box->windowTitle();
            box->accept();
        });
        c.start();
        EXPECT_NE(asked, nullptr);
        EXPECT_EQ(title, "Vault Locked");
        EXPECT_FALSE(view.is_generating());
        EXPECT_FALSE(generate->isEnabled());
        EXPECT_FALSE(import->isEnabled());
    }
    ASSERT_TRUE(store->unlock(MASTER));
    // The unlock alone does not reach the buttons; the refresh does. The same button objects are
    // checked afterwards, so the toolbar is kept, not rebuilt.
    view.refresh();
    EXPECT_TRUE(generate->isEnabled());
    EXPECT_TRUE(import->isEnabled());
}

TEST_F(KeychainViewTest, LockedViewOffersNothing) {
    keychain->generate_key("ed25519", 0, std::nullopt, "");
    store->lock();
    // The last argument builds the view as locked from the start.
    KeychainView view(*keychain, *store, *identities, pool, true);
    EXPECT_FALSE(child<QPushButton>(&view, "importBtn")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&view, "generateKeyBtn")->isEnabled());
    // The key was stored with an empty label, and the row shows a substitute name.
    EXPECT_EQ(labels(view), QStringList{"Unnamed key"});
    right_click(view, 0);
    // Gives a menu that opens with a delay the chance to appear before its absence is checked.
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    database->execute("DELETE FROM ssh_keys");
    view.refresh();
    // The empty state of a locked view has no button, since a new key could not be stored.
    EXPECT_EQ(view.findChild<QPushButton*>("empty_state_action"), nullptr);
}

// Public-key authentication with libssh alone, so the key object is all that is tested.
bool authenticates(const test::SshdFixture& sshd, const SshKeyPtr& key) {
    ssh_session session = ssh_new();
    const int port = sshd.port();
    const bool no = false;
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, sshd.user().toUtf8().constData());
    // Stops libssh from reading the ssh configuration of the user who runs the tests, which could
    // change the host, port or key.
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    bool ok = false;
    if (ssh_connect(session) == SSH_OK) {
        // The null user name makes libssh take the user set in the options above.
        ok = ssh_userauth_publickey(session, nullptr, key.get()) == SSH_AUTH_SUCCESS;
        ssh_disconnect(session);
    }
    // Reached on each path, whether or not the connection came about.
    ssh_free(session);
    return ok;
}

// Adds a running sshd to the keychain fixture, so that just the login test has to start one.
class KeychainViewLoginTest : public test::SshdSuiteOver<KeychainViewTest> {};

TEST_F(KeychainViewLoginTest, GeneratedAndImportedKeysLogIn) {
    KeychainView view(*keychain, *store, *identities, pool);
    generate(view, "ed25519", 256, "gen pass", "generated",
             [&] { child<QPushButton>(&view, "generateKeyBtn")->click(); });
    // The first entry is the generated key, as nothing else has been stored yet.
    const SSHKey generated = keychain->list_keys().at(0);
    {
        // The block closes the file before the login, so the new line is on disk when sshd reads
        // it.
        QFile authorized(sshd->dir() + "/authorized_keys");
        ASSERT_TRUE(authorized.open(QIODevice::Append));
        // The line break in front keeps the key on a line of its own even if the file does not end
        // with one.
        authorized.write("\n" + generated.public_key->toUtf8() + "\n");
    }
    // get_pkey is given just the id, so the key protected by "gen pass" has to open without asking
    // for its passphrase.
    EXPECT_TRUE(authenticates(*sshd, keychain->get_pkey(*generated.id)));

    // The user's own ssh-keygen key, as ~/.ssh/id_ed25519 would be.
    const auto imported = import_key_file(*keychain, sshd->client_key_path(), &view);
    ASSERT_TRUE(imported);
    EXPECT_TRUE(authenticates(*sshd, keychain->get_pkey(*imported->id)));
}

}  // namespace
