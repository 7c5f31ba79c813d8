/*
 * Drives the remote text editor against real files in a test folder that is reached both through
 * the SFTP session and from the local disk. Most tests put a file, open it, wait until loading
 * ends, type, save, and then compare the bytes on the server. Loading and saving finish in the
 * event loop, so the status label is what tells a test that a step is over. The tests cover
 * unchanged and edited saves, changes made elsewhere, files that are refused, the way in from the
 * file pane, and a live theme switch.
 */
#include "ui/sftp/editor/remote_text_editor.h"

#include "support/switched_looks.h"
#include "ui/sftp/panes/file_browser.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "ui/sftp/panes/sftp_table.h"
#include "ui/sftp/remote_session_suite.h"
#include "ui/vault/vault_view_support.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace marivelt {
namespace {

using test::run_task;
using test::run_value;

// Holds one editor at a time on the session of the base suite. The ASSERTs in the helpers end only
// the helper, so a test goes on after a timed-out wait and fails at its own checks as well.
class RemoteTextEditorTest : public test::RemoteSessionSuite {
protected:
    void TearDown() override {
        // The editor was built on the base suite's session, so it has to go before the base class
        // tears down.
        editor.reset();
        RemoteSessionSuite::TearDown();
    }
    QString status() const { return editor->status_label()->text(); }
    void open(const QString& path) {
        // A test may call this repeatedly: the new editor is built first, then the assignment
        // destroys the one before it.
        editor = std::make_unique<RemoteTextEditor>(session, path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return status() != "Loading..."; }, 20000));
    }
    void save_and_wait() {
        editor->save();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // These are the ways a save can end, failures included, so a refused save ends the
                // wait at once instead of after 20 seconds.
                return status() == "Saved" || status() == "Save failed" || status() == "No changes" ||
                       status() == "Not saved";
            },
            20000));
    }
    void type_at_end(QPlainTextEdit* text_edit, const QString& text) {
        text_edit->moveCursor(QTextCursor::End);
        // The characters arrive as key events that carry only text, so they pass through the
        // widget's own key handling, as typing does, and count as an edit.
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, text_edit, Qt::Key_unknown, c, Qt::NoModifier);
    }

    std::unique_ptr<RemoteTextEditor> editor;
};

// Writing back what the document shows would turn CRLF and CR into LF, drop NBSP for a
// blank and re-encode a binary read as Latin-1; an untouched file must stay as it was, and
// its save writes nothing at all.
TEST_F(RemoteTextEditorTest, UnchangedDocumentSavesTheLoadedBytes) {
    // Each line is 62 + 2 = 64 bytes, and 81920 of them make exactly 5242880, the largest size the
    // editor accepts. The truncate keeps that size should the line length change.
    QByteArray five_mib;
    while (five_mib.size() < 5242880) five_mib += QByteArray(62, 'x') + "\r\n";
    five_mib.truncate(5242880);
    // The binary row passes its length of 8, because its first byte is NUL and the constructor
    // would otherwise stop there with an empty array.
    const std::pair<const char*, QByteArray> cases[] = {
        {"e9", QByteArray("\xe9")},
        {"bom", QByteArray("\xef\xbb\xbfname=za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87\n")},
        {"crlf", QByteArray("a=1\r\nb=2\r\n")},
        {"cr", QByteArray("a=1\rb=2\r")},
        {"mixed endings", QByteArray("a\r\nb\nc\rd")},
        {"separators in utf-8", QByteArray("p\xe2\x80\xa9q\xef\xb7\x90")},
        {"nbsp", QByteArray("a\xc2\xa0=\xc2\xa0")},
        {"binary", QByteArray("\x00\x01\xfd\xd0\r\n\x85\xff", 8)},
        {"empty", QByteArray()},
        {"5mib", five_mib},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const QString path = put(name, bytes);
        open(path);
        // The count is of bytes in the file, not characters in the document: the e9 and nbsp rows
        // show 1 and 6.
        EXPECT_EQ(status(), QStringLiteral("%1 bytes").arg(bytes.size()));
        EXPECT_FALSE(editor->editor()->isReadOnly());
        save_and_wait();
        EXPECT_EQ(status(), "No changes");
        // Compared inside EXPECT_TRUE so that a mismatch does not print 5 MiB of data.
        EXPECT_TRUE(remote_bytes(path) == bytes);
    }
}

// Someone changed the file on the server after the editor read it: a save asks, and only
// Overwrite replaces their version; an unchanged document saves nothing and asks nothing.
TEST_F(RemoteTextEditorTest, SaveOverAFileChangedElsewhereAsksFirst) {
    struct Case {
        const char* name;
        const char* change;  // shell command run in the test folder on file f
        const char* answer;  // the button pressed, or null when no question may come
        bool edit;
        QByteArray expected;  // the remote bytes afterwards
        const char* status;
    };
    // In the row with the same size, MINE is as long as mine, so only the modification time gives
    // the change away. The touch sets it far back, since two writes within one second could
    // otherwise carry the same time. The reload row ends in a fresh load, whose status is the 14
    // bytes of the other version.
    const Case cases[] = {
        {"cancel", "printf 'theirs, longer' > f", "Cancel", true, "theirs, longer", "Not saved"},
        {"overwrite", "printf 'theirs, longer' > f", "Overwrite", true, "mine+", "Saved"},
        {"reload", "printf 'theirs, longer' > f", "Reload", true, "theirs, longer", "14 bytes"},
        {"same size, other time", "printf 'MINE' > f && touch -d '2001-02-03 04:05' f", "Cancel", true, "MINE",
         "Not saved"},
        {"unchanged document", "printf 'theirs, longer' > f", nullptr, false, "theirs, longer", "No changes"},
        {"nothing changed", "true", nullptr, true, "mine+", "Saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round writes the same file again, so each one starts from "mine" whatever the last
        // one left.
        const QString path = put("f", "mine");
        open(path);
        // This has to run between open() and save(): the editor must already have read the old
        // version.
        test::run_remote(*connection, QStringLiteral("cd '%1' && %2").arg(base, c.change));
        if (c.edit) type_at_end(editor->editor(), "+");
        QString question;
        if (c.answer) {
            // Registered before save(), so that it is in place when the box appears. It refers to
            // question and c of this round, so the box has to be answered before the round ends.
            marivelt::testing::on_next<QMessageBox>([&](QMessageBox* box) {
                question = box->windowTitle() + ": " + box->text();
                // With Cancel as the default, a stray Enter cannot overwrite the other version.
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == c.answer) return button->click();
                }
                ADD_FAILURE() << "no button " << c.answer;
                // Closes the box even when the expected button is absent, so that it does not stay
                // open and block the rest of the test.
                box->reject();
            });
        }
        // save_and_wait() would not do here, as a reload ends in a byte count and not in one of
        // the statuses it knows.
        editor->save();
        ASSERT_TRUE(QTest::qWaitFor([&] { return status() == c.status; }, 20000)) << status().toStdString();
        if (c.answer) {
            EXPECT_EQ(question,
                      "File Changed: 'f' was changed on the server after it was opened. "
                      "Overwrite those changes?");
        }
        EXPECT_EQ(remote_bytes(path), c.expected);
        // A null answer becomes a null QString, which does not equal "Reload".
        if (QString(c.answer) == "Reload") {
            EXPECT_EQ(editor->editor()->toPlainText(), "theirs, longer");
        }
    }
}

// The editor's own save is no change made elsewhere: saving twice asks nothing.
TEST_F(RemoteTextEditorTest, SecondSaveAfterItsOwnAsksNothing) {
    const QString path = put("twice", "one");
    open(path);
    type_at_end(editor->editor(), "-two");
    save_and_wait();
    EXPECT_EQ(status(), "Saved");
    // The first save has grown the file from 3 to 7 bytes on the server, so the editor must now
    // compare with the state its own write left, not with the one it opened.
    type_at_end(editor->editor(), "-three");
    save_and_wait();
    EXPECT_EQ(status(), "Saved");
    EXPECT_EQ(remote_bytes(path), "one-two-three");
}

TEST_F(RemoteTextEditorTest, Latin1FileOpensOneCharacterPerByte) {
    open(put("e9", "\xe9"));
    EXPECT_EQ(editor->editor()->toPlainText(), QString(QChar(0xE9)));
    EXPECT_EQ(editor->windowTitle(), "Edit: e9");
}

TEST_F(RemoteTextEditorTest, FileOverTheLimitCannotBeEdited) {
    // One byte more than the 5mib case above, which still opens for editing.
    const QString path = put("big", QByteArray(5242881, 'a'));
    open(path);
    EXPECT_EQ(status(), "File too large (5242881 bytes, max 5242880)");
    EXPECT_EQ(editor->editor()->toPlainText(), "Cannot open: File too large (5242881 bytes, max 5242880)");
    EXPECT_TRUE(editor->editor()->isReadOnly());
    EXPECT_FALSE(editor->save_button()->isEnabled());
    // Goes past the disabled button, because save() must refuse by itself. The short wait gives a
    // save that was started after all the time to change the status.
    editor->save();
    QTest::qWait(100);
    EXPECT_EQ(status(), "File too large (5242881 bytes, max 5242880)");
}

TEST_F(RemoteTextEditorTest, UnreadableFileShowsTheFailure) {
    const QString path = put("closed", "secret");
    // Mode 0 takes the read permission even from the owner, while the file can still be found, so
    // it is the read that fails.
    ASSERT_EQ(run_task(session->chmod(path, 0)), QString());
    open(path);
    EXPECT_EQ(status(), "Error");
    EXPECT_TRUE(editor->editor()->toPlainText().startsWith("Failed to read file:\n"));
    EXPECT_TRUE(editor->editor()->isReadOnly());
    EXPECT_FALSE(editor->save_button()->isEnabled());
}

TEST_F(RemoteTextEditorTest, AFifoOrALinkToOneIsRefusedAtOnceAndTheSessionGoesOn) {
    const QString fifo = base + "/fifo";
    // Opening a FIFO for reading blocks until a writer comes, and none does here. The type has to
    // be checked before the open, and for the link it is the target's type that counts.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, base + "/to-fifo"));
    for (const QString name : {"fifo", "to-fifo"}) {
        SCOPED_TRACE(name.toStdString());
        open(base + "/" + name);
        EXPECT_EQ(status(), base + "/" + name + ": not a regular file");
        EXPECT_EQ(editor->editor()->toPlainText(), "Cannot open: " + base + "/" + name + ": not a regular file");
        EXPECT_TRUE(editor->editor()->isReadOnly());
        EXPECT_FALSE(editor->save_button()->isEnabled());
        QString failure;
        // The listing runs on the same session and finds the FIFO and the link, which shows that
        // the refusal left no request hanging.
        EXPECT_EQ(run_value(session->list_dir(base), &failure).size(), 2);
        EXPECT_EQ(failure, QString());
    }
}

TEST_F(RemoteTextEditorTest, CharacterOutsideLatin1FailsTheSaveAndLeavesTheFile) {
    const QString path = put("latin", "caf\xe9\n");
    open(path);
    type_at_end(editor->editor(), QString::fromUtf8("\xe2\x82\xac"));
    save_and_wait();
    EXPECT_EQ(status(), "Save failed");
    EXPECT_TRUE(editor->save_button()->isEnabled());
    // The four letters and the newline take positions 0 to 4, so the typed euro sign is at 5.
    // Encoding fails before anything is written, and the button stays enabled so that the text can
    // be corrected and saved again.
    EXPECT_TRUE(toasts().contains("Save failed: Character U+20AC at position 5 cannot be written in Latin-1"))
        << toasts().join(" | ").toStdString();
    EXPECT_EQ(remote_bytes(path), QByteArray("caf\xe9\n"));
}

// The whole road from the remote pane: double-click a CRLF config file, edit it, save with
// Ctrl+S, close; the pane lists the folder again.
TEST_F(RemoteTextEditorTest, EditedConfigFromTheRemotePaneKeepsCrlfAndNoBreakSpaces) {
    // Each no-break space takes two bytes in UTF-8, which gives 14 bytes for the first line and 9
    // for the second, 23 in all.
    const QString path = put("app.conf", "name\xc2\xa0=\xc2\xa0one\r\nport=22\r\n");
    window.resize(800, 600);
    auto* layout = new QVBoxLayout(&window);
    auto* browser = new FileBrowser(session, &window);
    layout->addWidget(browser);
    window.show();
    ASSERT_EQ(run_task(browser->navigate()), QString());
    ASSERT_EQ(browser->model()->rowCount(), 1);
    emit browser->table()->doubleClicked(browser->model()->index(0, 0));

    RemoteTextEditor* opened = window.findChild<RemoteTextEditor*>();
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isModal());
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened->status_label()->text() == "23 bytes"; }, 20000));
    type_at_end(opened->editor(), "user=admin");
    QApplication::setActiveWindow(opened);
    // Shortcuts work only in the active window, so the key press has to wait for the activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(opened));
    QTest::keyClick(opened->editor(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened->status_label()->text() == "Saved"; }, 20000));
    EXPECT_EQ(remote_bytes(path), QByteArray("name\xc2\xa0=\xc2\xa0one\r\nport=22\r\nuser=admin"));

    // The pointer turns null when the dialog is destroyed, so the wait proves that Escape deletes
    // it and does not just hide it.
    QPointer<RemoteTextEditor> closing = opened;
    QTest::keyClick(opened->editor(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 10000));
    // 23 bytes loaded and 10 typed make 33; the pane can show that size only after listing the
    // folder again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->model()->entry(0).size == 33; }, 20000));
}

// A theme switched while a file is open gives the editor's bars, text, buttons and status the
// look an editor opened in that theme has.
TEST_F(RemoteTextEditorTest, LiveThemeSwitchLooksAsAnEditorOpenedInTheNewTheme) {
    const marivelt::testing::LookRestore restore;
    const QString path = put("look", "a=1\n");
    // Waits for the load to end, so that two loaded editors are compared and not one of them in
    // its loading state. EXPECT is used because ASSERT cannot return from a lambda that yields a
    // value.
    const auto open_loaded = [&]() -> QWidget* {
        auto* opened = new RemoteTextEditor(session, path);
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened->status_label()->text() == "4 bytes"; }, 20000));
        return opened;
    };
    const marivelt::testing::SwitchedLooks looks = marivelt::testing::looks_across_a_switch(
        open_loaded, QStringLiteral("amber"), QStringLiteral("dark"), QStringLiteral("light"));
    // If both themes looked the same, the comparison below would pass without any switch being
    // followed.
    EXPECT_NE(looks.before, looks.fresh);
    // The loop indexes both lists by the length of one, so unequal lengths must stop the test
    // here.
    ASSERT_EQ(looks.switched.size(), looks.fresh.size());
    for (qsizetype i = 0; i < looks.fresh.size(); ++i)
        EXPECT_EQ(looks.switched[i].toStdString(), looks.fresh[i].toStdString()) << "widget " << i;
}

}  // namespace
}  // namespace marivelt
