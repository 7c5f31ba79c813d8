#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/ssh_test_support.h"
#include "support/sshd_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace marivelt {
namespace {

using test::run_task;
using test::run_value;

QByteArray local_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file bind-mounted over another one, as /etc/hosts is in a container: the server cannot
// rename a new copy over it (the mount point is busy), so a save or an upload writes it in place.
// The mount lives in a mount namespace of this test process, which the sshd started after it shares.
class SftpMountPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
        if (::unshare(CLONE_NEWNS) != 0) {
            GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
        }
        // Nothing mounted here reaches the rest of the machine.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "cannot make the mounts private: " << std::strerror(errno);
        }
        sshd = std::make_unique<test::SshdFixture>();
        if (!sshd->start()) GTEST_SKIP() << qPrintable(sshd->error());
        mounted = sshd->scratch_dir() + "/hosts";
        QFile target(mounted);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.write("old target\n");
        target.close();
        ASSERT_TRUE(target.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                                          QFile::ReadOther | QFile::WriteOther));
        source = mount_source.path() + "/hosts";
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("127.0.0.1 localhost\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                                        QFile::ReadOther | QFile::WriteOther));
        // Owned by the login, so that the new copy could take its owner: only the mount stops the rename.
        const passwd* account = ::getpwnam(sshd->user().toLocal8Bit().constData());
        ASSERT_NE(account, nullptr);
        for (const QString& path : {mounted, source}) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid), 0);
        }
        if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(mounted).constData(), nullptr, MS_BIND,
                    nullptr) != 0) {
            GTEST_SKIP() << "bind mounts are not permitted here: " << std::strerror(errno);
        }
        is_mounted = true;
        connection = std::make_unique<SSHConnection>(test::key_parameters(*sshd, false), workers);
        ASSERT_EQ(test::connect_and_wait(*connection), QString());
        session = std::make_shared<SFTPSession>(connection->transport(), workers);
        ASSERT_EQ(run_task(session->open()), QString());
    }
    void TearDown() override {
        session.reset();
        if (connection) connection->close();
        if (is_mounted) ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    }

    // What the folder holds besides the mounted file: a temporary left behind would show here.
    QStringList others() const {
        QStringList names = QDir(sshd->scratch_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll("hosts");
        return names;
    }

    std::unique_ptr<test::SshdFixture> sshd;
    QTemporaryDir mount_source;
    QString source;
    QString mounted;
    bool is_mounted = false;
    WorkerPool workers;
    std::unique_ptr<SSHConnection> connection;
    std::shared_ptr<SFTPSession> session;
};

TEST_F(SftpMountPointTest, SaveAndUploadOverAMountPointWriteItInPlace) {
    QTemporaryDir local;
    const QString upload_source = local.path() + "/hosts";
    QFile file(upload_source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("10.0.0.2 uploaded\n");
    file.close();
    const struct {
        const char* what;
        std::function<QCoro::Task<>()> write;
        QByteArray expected;
    } cases[] = {
        {"save", [&] { return session->write_file(mounted, "10.0.0.1 saved\n"); }, "10.0.0.1 saved\n"},
        {"upload", [&] { return session->upload(upload_source, mounted); }, "10.0.0.2 uploaded\n"},
        // Shorter than what is there: writing in place cuts the rest off.
        {"save shorter", [&] { return session->write_file(mounted, "x\n"); }, "x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_task(c.write()), QString());
        EXPECT_EQ(run_value(session->read_file(mounted)), c.expected);
        // The mount still stands, and what it shows is the mounted file itself.
        EXPECT_EQ(local_bytes(source), c.expected);
        EXPECT_EQ(others(), QStringList());
    }
}

}  // namespace
}  // namespace marivelt
