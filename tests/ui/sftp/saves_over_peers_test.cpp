// The editor's Save and the queue's uploads over a file and as a new one, on the servers people
// run: proftpd's mod_sftp with renames denied, without posix-rename and with it, and OpenSSH. The
// user sees "Saved" or "Done" and the server holds the new contents; no temporary is left.

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/ssh_test_support.h"
#include "support/local_files.h"
#include "support/sftp_peer_server.h"
#include "ui/sftp/editor/remote_text_editor.h"
#include "ui/sftp/shown_toasts.h"
#include "ui/sftp/transfers/transfer_list_model.h"
#include "ui/sftp/transfers/transfer_queue.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace marivelt {
namespace {

using test::read_local;
using test::run_task;
using test::write_local;

// Each test runs once per peer. SetUp starts the server, logs in and opens the session, in that
// order, because each step uses the one before. The tests place files and read them back straight
// from the server's folder on the local disk, so the checks do not lean on the SFTP code they
// test.
class SavesOverPeersTest : public ::testing::TestWithParam<test::SftpPeer> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the files are placed as the test account's, which needs root";
        if (!server.start(GetParam())) GTEST_SKIP() << qPrintable(server.error());
        connection = std::make_unique<SSHConnection>(server.parameters(), workers);
        ASSERT_EQ(test::connect_and_wait(*connection), QString());
        session = std::make_shared<SFTPSession>(connection->transport(), workers);
        ASSERT_EQ(run_task(session->open()), QString());
        folder = server.folder();
    }
    void TearDown() override {
        // The session goes first because it runs over the connection's transport. TearDown also
        // runs after a skip or a failed SetUp, when either pointer may still be null.
        if (session) run_task(session->close());
        if (connection) connection->close();
    }
    // A file of the login's, as one it had written before.
    void place(const QString& name, const QByteArray& data) {
        ASSERT_TRUE(write_local(folder + "/" + name, data));
        const passwd* account = ::getpwnam(test::SshdFixture::test_user);
        ASSERT_NE(account, nullptr);
        // The test runs as root, so the new file would belong to root; the login gets it as owner
        // and group so that replacing it is an ordinary save.
        ASSERT_EQ(::chown(QFile::encodeName(folder + "/" + name).constData(), account->pw_uid, account->pw_gid), 0);
    }
    // Every entry of the folder whose name holds `name`: the file alone, no temporary beside it.
    QStringList beside(const QString& name) const {
        // Hidden is needed because a temporary whose name starts with a dot would otherwise be
        // left out of the list.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(name);
    }

    test::SftpPeerServer server;
    // Declared before the connection and the session, which were given this pool, so it is
    // destroyed after both.
    WorkerPool workers;
    std::unique_ptr<SSHConnection> connection;
    std::shared_ptr<SFTPSession> session;
    QString folder;
    test::ShownToasts toasts;
};

TEST_P(SavesOverPeersTest, EditorSaveReplacesTheFile) {
    place("notes.txt", "old line\n");
    RemoteTextEditor editor(session, folder + "/notes.txt");
    // "old line" and its newline make 9 bytes, so this text shows that the file has been loaded.
    // Only then is the text replaced, so that the load cannot overwrite the edit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.status_label()->text() == "9 bytes"; }, 30000))
        << editor.status_label()->text().toStdString();
    editor.findChild<QPlainTextEdit*>()->setPlainText("new line\nand one more\n");
    editor.save();
    // Waits for either outcome, so a failed save ends the wait at once and the next check prints
    // the toasts instead of running into the time limit.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return editor.status_label()->text() == "Saved" || editor.status_label()->text() == "Save failed"; },
        30000));
    EXPECT_EQ(editor.status_label()->text(), "Saved") << toasts.messages().join("\n").toStdString();
    EXPECT_EQ(read_local(folder + "/notes.txt"), QByteArray("new line\nand one more\n"));
    EXPECT_EQ(beside("notes.txt"), QStringList{"notes.txt"});
}

TEST_P(SavesOverPeersTest, QueueUploadsOverAFileAndAsANewOne) {
    // The old file has 39 bytes and the new contents, "uploaded over.txt", only 17, so an upload
    // that wrote over the start without cutting the rest would leave 22 old bytes behind and fail
    // the comparison.
    place("over.txt", "old contents, longer than the new ones\n");
    QTemporaryDir local;
    TransferQueue queue;
    QStringList ids;
    for (const char* name : {"over.txt", "new.txt"}) {
        ASSERT_TRUE(write_local(local.path() + "/" + name, QByteArray("uploaded ") + name));
        ids << queue.add_transfer(1, session, "upload", local.path() + "/" + name, folder + "/" + name);
    }
    // Both transfers are queued before the first wait. The wait is for any final status, so a
    // failed upload is reported by the check of "Done" with its toasts.
    for (const QString& id : ids) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return queue.model().find(id)->is_finished(); }, 30000));
        EXPECT_EQ(queue.model().find(id)->status, "Done") << toasts.messages().join("\n").toStdString();
    }
    for (const char* name : {"over.txt", "new.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_local(folder + "/" + name), QByteArray("uploaded ") + name);
        EXPECT_EQ(beside(name), QStringList{name});
    }
}

using Server = test::SftpPeer::Server;
// Two tests over three peers give six runs, with peer_name supplying the name of each. The OpenSSH
// entry leaves the last two fields at their defaults.
INSTANTIATE_TEST_SUITE_P(Peers, SavesOverPeersTest,
                         ::testing::Values(test::SftpPeer{"ProftpdWithoutPosixRename", Server::proftpd, false, true},
                                           test::SftpPeer{"ProftpdWithPosixRename", Server::proftpd, true, true},
                                           test::SftpPeer{"OpenSsh", Server::openssh}),
                         test::peer_name);

}  // namespace
}  // namespace marivelt
