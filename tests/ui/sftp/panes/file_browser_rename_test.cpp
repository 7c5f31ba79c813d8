// Renaming a remote entry onto a name that is taken, on the servers people run: where the server
// can replace the name in one step (posix-rename) the pane asks as a copy does and follows the
// answer; where it cannot, it says the name is taken and moves nothing.

#include "ui/sftp/panes/file_browser.h"

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/ssh_test_support.h"
#include "support/sftp_peer_server.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "ui/sftp/shown_toasts.h"
#include "ui/vault/vault_view_support.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace marivelt {
namespace {

using test::run_task;
using test::run_value;

// Runs the rename against a live server picked by the parameter. SetUp builds the chain in the
// order its parts need each other: server, connection, session on the connection's transport, then
// a new folder that the session enters, so that the pane opened later lists just the two files of
// the test.
class FileBrowserRenameTest : public ::testing::TestWithParam<test::SftpPeer> {
protected:
    void SetUp() override {
        // Skipping here ends SetUp and keeps the test body from running, but TearDown still runs,
        // with the session and the connection both null.
        if (!server.start(GetParam())) GTEST_SKIP() << qPrintable(server.error());
        connection = std::make_unique<SSHConnection>(server.parameters(), workers);
        ASSERT_EQ(test::connect_and_wait(*connection), QString());
        session = std::make_shared<SFTPSession>(connection->transport(), workers);
        ASSERT_EQ(run_task(session->open()), QString());
        // Eight hex digits of a fresh UUID end the name, as in "/rename-3f2a9c01", so mkdir
        // doesn't run into a folder left by another run.
        folder = server.folder() + "/rename-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
        ASSERT_EQ(run_task(session->mkdir(folder)), QString());
        ASSERT_EQ(run_value(session->cd(folder)), folder);
    }
    void TearDown() override {
        // The session works on the connection's transport, so it is let go before the connection
        // closes.
        session.reset();
        if (connection) connection->close();
    }
    // What the folder holds, name and contents, through the session, after every call asked before.
    QStringList held() {
        QStringList shown;
        for (const FileEntry& entry : run_value(session->list_dir(folder))) {
            shown << entry.name + "=" + QString::fromUtf8(run_value(session->read_file(entry.path)));
        }
        return shown;
    }
    // Decides which half of the test applies: OpenSSH counts as able to replace whatever its flag
    // says, ProFTPD only when the parameter turns posix_rename on.
    bool can_replace() const { return GetParam().server == test::SftpPeer::Server::openssh || GetParam().posix_rename; }

    test::SftpPeerServer server;
    // Declared before the connection and the session that are given it, so it is destroyed after
    // both.
    WorkerPool workers;
    std::unique_ptr<SSHConnection> connection;
    std::shared_ptr<SFTPSession> session;
    QString folder;
};

TEST_P(FileBrowserRenameTest, OntoATakenNameAsksThenFollowsTheAnswer) {
    // Each case renames a, holding "A", onto b, holding "B". Overwrite leaves b with a's contents
    // and no a, Skip leaves both alone, and Rename moves a to the free name "b (1)".
    const struct {
        const char* answer;
        QStringList replacing;  // where the server can replace the name
    } cases[] = {
        {"Overwrite", {"b=A"}},
        {"Skip", {"a=A", "b=B"}},
        {"Rename", {"b=B", "b (1)=A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The cases share one folder, so what the last one left, such as "b (1)", goes first.
        for (const FileEntry& entry : run_value(session->list_dir(folder))) run_task(session->remove(entry.path));
        ASSERT_EQ(run_task(session->write_file(folder + "/a", "A")), QString());
        ASSERT_EQ(run_task(session->write_file(folder + "/b", "B")), QString());
        test::ShownToasts toasts;
        FileBrowser browser(session);
        ASSERT_EQ(run_task(browser.navigate()), QString());
        QStringList questions;
        // Both answers are set up before rename_entry, which is what brings up the dialogs they
        // reply to.
        marivelt::testing::answer_next_input(QStringLiteral("b"));
        if (can_replace()) {
            marivelt::testing::on_next<QMessageBox>(
                [&questions, answer = QString::fromLatin1(c.answer)](QMessageBox* box) {
                    questions << box->windowTitle() + ": " + box->text();
                    for (QAbstractButton* button : box->buttons()) {
                        if (button->text() == answer) return button->click();
                    }
                    ADD_FAILURE() << "no button " << answer.toStdString();
                    // With no matching button the box is still closed, so the test fails instead
                    // of waiting on an open dialog.
                    box->reject();
                });
        }
        browser.rename_entry(browser.model()->entries().first());
        if (can_replace()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.isEmpty(); }, 30000));
            EXPECT_EQ(questions, QStringList{"File Exists: 'b' already exists in " + folder + "."});
            EXPECT_EQ(held(), c.replacing);
            EXPECT_EQ(toasts.messages(), QStringList());
        } else {
            const QString taken = "Rename failed: 'b' already exists in " + folder;
            // The refusal shows up as a toast some time after the call; waiting for it first makes
            // the check of the untouched files mean something.
            ASSERT_TRUE(QTest::qWaitFor([&] { return toasts.messages().contains(taken); }, 30000))
                << toasts.messages().join("\n").toStdString();
            EXPECT_EQ(held(), (QStringList{"a=A", "b=B"}));
        }
    }
}

using Server = test::SftpPeer::Server;
// The first two peers take the branch with the question, the last one the branch with the toast.
INSTANTIATE_TEST_SUITE_P(Peers, FileBrowserRenameTest,
                         ::testing::Values(test::SftpPeer{"OpenSsh", Server::openssh},
                                           test::SftpPeer{"ProftpdWithPosixRename", Server::proftpd, true, false},
                                           test::SftpPeer{"ProftpdWithoutPosixRename", Server::proftpd, false, false}),
                         test::peer_name);

}  // namespace
}  // namespace marivelt
