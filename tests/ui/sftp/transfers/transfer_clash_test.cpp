/*
 * Checks what happens when a copy or move between the two panes meets a name that already exists
 * on the other side. The fixture puts a dual pane over the suite's session and a local folder,
 * writes down each transfer the pane requests, and answers the message boxes by button text. For
 * copies nothing carries the requests out, so the recorded lines are the result and the folders
 * change only by the test's own hand. The move test checks the files themselves. The last test
 * covers the choice of a free name on its own.
 */
#include "ui/sftp/dual_pane_widget.h"
#include "ui/sftp/panes/file_browser.h"
#include "ui/sftp/panes/local_browser.h"
#include "ui/sftp/panes/local_file_model.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "ui/sftp/panes/sftp_table.h"
#include "ui/sftp/remote_session_suite.h"
#include "ui/sftp/transfers/transfer_clashes.h"
#include "ui/vault/vault_view_support.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace marivelt {
namespace {

using test::run_task;
using test::run_value;

class TransferClashTest : public test::RemoteSessionSuite {
protected:
    void TearDown() override {
        // The pane uses the session, so it goes before the base class ends it.
        pane.reset();
        RemoteSessionSuite::TearDown();
    }
    void write_local(const QString& name, const QByteArray& bytes) {
        QFile file(lbase + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray read_local(const QString& name) {
        QFile file(lbase + "/" + name);
        // The marker tells a file that is gone from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    void make_pane() {
        pane = std::make_unique<DualPaneWidget>(session, "box", lbase);
        QObject::connect(pane.get(), &DualPaneWidget::transfer_requested,
                         [this](const QString& direction, const QString& local_path, const QString& remote_path) {
                             // Cuts the folder and its slash off both paths, so a request reads
                             // like "upload a -> a (1)". The local name stands first in both
                             // directions: "download a (1) -> a" fetches remote "a" into local "a
                             // (1)".
                             requests << direction + " " + local_path.mid(lbase.size() + 1) + " -> " +
                                             remote_path.mid(base.size() + 1);
                         });
        ASSERT_EQ(run_task(pane->navigate_remote()), QString());
    }
    template <typename Browser>
    static void select_rows(Browser& browser, const QStringList& names) {
        // Rows are added to the selection one by one, since selecting a row the plain way would
        // drop the one before. A name that is not listed is passed over, so the pane must be up to
        // date first.
        browser.table()->clearSelection();
        for (int row = 0; row < browser.model()->rowCount(); ++row) {
            if (names.contains(browser.model()->entry(row).name)) {
                browser.table()->selectionModel()->select(browser.model()->index(row, 0),
                                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
    }
    // Answers the next clash question with the button of that text, ticking "Apply to all" when asked to.
    void answer_clash(const QString& button_text, bool for_all = false) {
        // Must be called before the key or call that starts the copy, because it waits for the
        // next box only. Each further question needs a call of its own.
        marivelt::testing::on_next<QMessageBox>([this, button_text, for_all](QMessageBox* box) {
            questions << box->windowTitle() + ": " + box->text();
            // The default button is the harmless one: pressing Enter must not replace a file.
            EXPECT_EQ(box->defaultButton()->text(), "Skip");
            if (for_all) box->checkBox()->setChecked(true);
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == button_text) return button->click();
            }
            ADD_FAILURE() << "no button " << button_text.toStdString();
            // Closes a box that lacks the wanted button, so the test fails with a message instead
            // of hanging on an open question.
            box->reject();
        });
    }
    // Returns as soon as there are at least `count` requests; callers compare the whole list
    // afterwards, so a wrong or extra one before that point still shows.
    void wait_for_requests(qsizetype count) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() >= count; }, 20000))
            << requests.join("\n").toStdString();
    }

    std::unique_ptr<DualPaneWidget> pane;
    QStringList requests;
    QStringList questions;
};

// The clashing file comes first in both folders, so once the request for "b" is there the
// answer about "a" has been acted on.
TEST_F(TransferClashTest, CopyOntoAnExistingNameAsksAndFollowsTheAnswer) {
    struct Case {
        const char* answer;
        QStringList uploads;
        QStringList downloads;
    };
    // "Rename" gives the new name to the target, so the remote name gets the number in an upload
    // and the local name in a download.
    const Case cases[] = {
        {"Skip", {"upload b -> b"}, {"download b -> b"}},
        {"Overwrite", {"upload a -> a", "upload b -> b"}, {"download a -> a", "download b -> b"}},
        {"Rename", {"upload a -> a (1)", "upload b -> b"}, {"download a (1) -> a", "download b -> b"}},
    };
    write_local("a", "local a");
    put("a", "remote a");
    make_pane();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Local "a" and "b" copied where only "a" exists.
        write_local("b", "local b");
        pane->local_pane()->refresh();
        // The result is ignored because in the first round there is no remote "b" yet; in later
        // rounds this removes the one put there for the download half.
        run_task(session->remove(base + "/b"));
        ASSERT_EQ(run_task(pane->navigate_remote()), QString());
        requests.clear();
        questions.clear();
        select_rows(*pane->local_pane(), {"a", "b"});
        answer_clash(c.answer);
        QTest::keyClick(pane->local_pane()->table(), Qt::Key_F5);
        wait_for_requests(c.uploads.size());
        EXPECT_EQ(requests, c.uploads);
        EXPECT_EQ(questions, QStringList{"File Exists: 'a' already exists in " + base + "."});

        // Remote "a" and "b" copied where only "a" exists.
        put("b", "remote b");
        // The download half needs "b" on the server alone, so that "a" remains the only clash. The
        // next round writes the local file again.
        QFile::remove(lbase + "/b");
        ASSERT_EQ(run_task(pane->navigate_remote()), QString());
        requests.clear();
        select_rows(*pane->remote_pane(), {"a", "b"});
        answer_clash(c.answer);
        QTest::keyClick(pane->remote_pane()->table(), Qt::Key_F5);
        wait_for_requests(c.downloads.size());
        EXPECT_EQ(requests, c.downloads);
    }
}

TEST_F(TransferClashTest, ApplyToAllAsksOnceAndTheUploadButtonAsksToo) {
    for (const char* name : {"a", "b", "c"}) write_local(name, "local");
    put("a", "remote");
    put("b", "remote");
    make_pane();
    // One answer is prepared for two clashes, "a" and "b". With the box ticked it must cover both,
    // so only "c" is requested and one question is counted.
    answer_clash("Skip", true);
    pane->remote_pane()->upload_files({lbase + "/a", lbase + "/b", lbase + "/c"});
    wait_for_requests(1);
    EXPECT_EQ(requests, QStringList{"upload c -> c"});
    EXPECT_EQ(questions.size(), 1);
}

// A skipped file of a move keeps both its source and the file it would have replaced.
TEST_F(TransferClashTest, MoveSkipsAClashAndKeepsBothFiles) {
    write_local("a", "local a");
    write_local("b", "local b");
    put("a", "remote a");
    make_pane();
    select_rows(*pane->local_pane(), {"a", "b"});
    // A move asks for confirmation before any clash question. The answer to the clash is prepared
    // inside this one, after the click, because both wait for the next message box and would
    // otherwise meet the same one.
    marivelt::testing::on_next<QMessageBox>([this](QMessageBox* box) {
        box->button(QMessageBox::Yes)->click();
        answer_clash("Skip");  // only once the move's own question is gone
    });
    QTest::keyClick(pane->local_pane()->table(), Qt::Key_F6);
    // A move removes the source once its file has been copied, so the disappearance of local "b"
    // shows that its upload is finished and the remote files can be compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(lbase + "/b"); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return questions.size() == 1; }, 20000));
    EXPECT_EQ(read_local("a"), "local a");
    EXPECT_EQ(remote_bytes(base + "/a"), "remote a");
    EXPECT_EQ(remote_bytes(base + "/b"), "local b");
}

// The first free number goes before the last extension: with "a.txt" and "a (1).txt" taken, the
// result is "a (2).txt". Only the last part counts as the extension, hence "archive.tar (1).gz",
// and a leading dot does not start one, hence ".profile (1)".
TEST(TransferClashesNames, FreeNameKeepsTheExtension) {
    const struct {
        const char* name;
        QSet<QString> taken;
        const char* expected;
    } cases[] = {
        {"a.txt", {"a.txt"}, "a (1).txt"},          {"a.txt", {"a.txt", "a (1).txt"}, "a (2).txt"},
        {".profile", {".profile"}, ".profile (1)"}, {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        {"plain", {"plain"}, "plain (1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(TransferClashes::free_name(c.name, c.taken), c.expected) << c.name;
}

}  // namespace
}  // namespace marivelt
