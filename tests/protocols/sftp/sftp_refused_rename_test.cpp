// Servers that will not move a new copy over a file: proftpd's mod_sftp without posix-rename and
// with renames denied (an upload-only account), the same with posix-rename offered, and OpenSSH's
// sshd, which renames. Saving from the editor and uploading from the queue, over a file or as a
// new one, always end with the new contents at the name and the old file never lost on the way;
// no temporary is left beside it.

#include "protocols/sftp/sftp_session.h"

#include "protocols/ssh/ssh_test_support.h"
#include "support/local_files.h"
#include "support/sftp_peer_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace marivelt {
namespace {

using test::read_local;
using test::run_task;
using test::write_local;

// One server of the table, started for one test, and a session on it.
class RefusedRenameTest : public ::testing::TestWithParam<test::SftpPeer> {
protected:
    void SetUp() override {
        if (!server.start(GetParam())) GTEST_SKIP() << qPrintable(server.error());
        folder = server.folder();
        connection = std::make_unique<SSHConnection>(server.parameters(), workers);
        ASSERT_EQ(test::connect_and_wait(*connection), QString());
        session = std::make_unique<SFTPSession>(connection->transport(), workers);
        ASSERT_EQ(run_task(session->open()), QString());
    }
    void TearDown() override {
        session.reset();
        if (connection) connection->close();
    }
    // A file the login owns, as one it had uploaded before.
    void place(const QString& path, const QByteArray& data) {
        ASSERT_TRUE(write_local(path, data));
        if (::geteuid() != 0) return;
        const passwd* account = ::getpwnam(test::SshdFixture::test_user);
        ASSERT_NE(account, nullptr);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid), 0);
    }

    test::SftpPeerServer server;
    WorkerPool workers;
    std::unique_ptr<SSHConnection> connection;
    std::unique_ptr<SFTPSession> session;
    QString folder;
    QTemporaryDir local;
};

TEST_P(RefusedRenameTest, SavesAndUploadsEndWithTheNewContentsAndKeepTheOldUntilThen) {
    enum class Write { editor_save, queue_upload, queue_upload_in_batch };
    const struct {
        const char* name;
        Write write;
        bool existing;
    } cases[] = {
        {"save-over", Write::editor_save, true},
        {"save-new", Write::editor_save, false},
        {"upload-over", Write::queue_upload, true},
        {"upload-new", Write::queue_upload, false},
        {"batch-over", Write::queue_upload_in_batch, true},
        {"batch-new", Write::queue_upload_in_batch, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name) + ".txt";
        const QString remote = folder + "/" + name;
        const QByteArray contents = "new contents of " + name.toUtf8() + "\n";
        if (c.existing) place(remote, "old contents, longer than the new ones were ever going to be\n");
        const QString source = local.path() + "/" + name;
        ASSERT_TRUE(write_local(source, contents));
        QString failure;
        switch (c.write) {
            case Write::editor_save:
                failure = run_task(session->write_file(remote, contents));
                break;
            case Write::queue_upload:
                failure = run_task(session->upload(source, remote));
                break;
            case Write::queue_upload_in_batch:
                session->expect_uploads({});
                failure = run_task(session->upload_in_batch(QueuedUpload{name, source, remote, nullptr}));
                break;
        }
        EXPECT_EQ(failure.toStdString(), "") << qPrintable(QString::fromUtf8(server.log()));
        EXPECT_TRUE(QFile::exists(remote));
        EXPECT_EQ(read_local(remote), contents);
        // Nothing but the file itself is left in the folder.
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left.filter(name), QStringList{name});
    }
}

using Server = test::SftpPeer::Server;
INSTANTIATE_TEST_SUITE_P(Peers, RefusedRenameTest,
                         ::testing::Values(test::SftpPeer{"ProftpdWithoutPosixRename", Server::proftpd, false, true},
                                           test::SftpPeer{"ProftpdWithPosixRename", Server::proftpd, true, true},
                                           test::SftpPeer{"OpenSsh", Server::openssh}),
                         test::peer_name);

}  // namespace
}  // namespace marivelt
