// What a download opens: only what the server has just shown as a regular file, and nothing is
// read before the opened handle itself says regular file. A file that becomes a FIFO while the
// download before it runs, or that a server swaps for a FIFO or a link to /dev/zero between the
// status and the open, ends its download with the reason instead of blocking the server or
// filling the disk; the next download still runs.

#include "protocols/sftp/sftp_session.h"

#include "protocols/ssh/ssh_test_support.h"
#include "support/local_files.h"
#include "support/sftp_session_suite.h"
#include "support/sshd_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marivelt {
namespace {

using test::read_local;
using test::run_task;
using test::run_value;
using test::write_local;

QByteArray random_bytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(11);
    for (qsizetype i = 0; i < size; ++i) data[i] = char(generator.bounded(256));
    return data;
}

// Frees any server process waiting in the open of a FIFO at `path`: a reader's open returns once
// a writer has the FIFO open, and this open never waits itself.
void release_fifo(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
}

class SftpDownloadChecksTest : public test::SftpSessionSuite {};

// The statuses of the next files are asked when the first download begins; time passes (on the
// session's clock) while it runs and the second file becomes a FIFO meanwhile.
TEST_F(SftpDownloadChecksTest, AFileThatBecameAFifoDuringTheDownloadBeforeIsNotOpened) {
    auto elapsed = std::make_shared<std::atomic<qint64>>(0);
    SftpReadChecks checks;
    checks.now = [elapsed] { return std::chrono::steady_clock::now() + std::chrono::seconds(elapsed->load()); };
    session->set_read_checks(checks);
    const QByteArray first = random_bytes(4 * 1024 * 1024);
    ASSERT_TRUE(write_local(base + "/first", first));
    ASSERT_TRUE(write_local(base + "/second", "two"));
    ASSERT_TRUE(write_local(base + "/third", "three"));
    const QStringList queued{base + "/first", base + "/second", base + "/third"};
    std::atomic<bool> flipped{false};
    auto flip = [&](qint64, qint64) {
        if (flipped.exchange(true)) return;
        QFile::remove(base + "/second");
        ASSERT_EQ(::mkfifo(QFile::encodeName(base + "/second").constData(), 0666), 0);
        *elapsed += 60;
    };
    QStringList outcomes;
    for (int i = 0; i < queued.size(); ++i) {
        session->expect_downloads(queued.mid(i + 1));
        const QString target = local.path() + "/" + QFileInfo(queued[i]).fileName();
        outcomes << run_task(session->download_in_batch(queued[i], target, i == 0 ? flip : SFTPSession::Progress{}),
                             60000);
    }
    release_fifo(base + "/second");
    EXPECT_TRUE(flipped);
    EXPECT_EQ(outcomes, (QStringList{"", "Cannot download " + base + "/second: not a regular file", ""}));
    EXPECT_TRUE(run_value(session->finish_batch()).failures.isEmpty());
    EXPECT_EQ(read_local(local.path() + "/first"), first);
    EXPECT_FALSE(QFileInfo::exists(local.path() + "/second"));
    EXPECT_EQ(read_local(local.path() + "/third"), QByteArray("three"));
}

// A server that swaps the file between the status and the open.
class SftpSwappedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the swapping server runs as the test account, which needs root";
        folder = QDir::tempPath() + "/marivelt-swap-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
        ASSERT_TRUE(QDir().mkpath(folder));
        watched = folder + "/file";
        replacement = folder + "/replacement";
        test::SshdFixture::Options options;
        options.sftp_server = QStringLiteral("%1 /usr/lib/openssh/sftp-server %2 %3")
                                  .arg(QStringLiteral(MARIVELT_SWAPPING_SFTP_SERVER), watched, replacement);
        sshd = std::make_unique<test::SshdFixture>(options);
        if (!sshd->start()) GTEST_SKIP() << qPrintable(sshd->error());
        const passwd* account = ::getpwnam(qPrintable(sshd->user()));
        ASSERT_NE(account, nullptr);
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), account->pw_uid, account->pw_gid), 0);
    }
    void TearDown() override {
        if (!folder.isEmpty()) {
            release_fifo(watched);
            QDir(folder).removeRecursively();
        }
    }

    std::unique_ptr<test::SshdFixture> sshd;
    QString folder;
    QString watched;
    QString replacement;
    QTemporaryDir local;
};

TEST_F(SftpSwappedFileTest, WhatTheOpenFoundInsteadEndsTheDownloadWithItsReason) {
    enum class Read { download, download_sent_ahead, editor_read };
    const struct {
        const char* name;
        bool fifo;  // else a link to /dev/zero
        Read read;
        QString failure;
    } cases[] = {
        {"zero-download", false, Read::download, "Cannot download %1: not a regular file"},
        {"zero-ahead", false, Read::download_sent_ahead, "Cannot download %1: not a regular file"},
        {"zero-editor", false, Read::editor_read, "%1: not a regular file"},
        {"fifo-download", true, Read::download, "Cannot open %1: the server did not answer within 2 s"},
        {"fifo-ahead", true, Read::download_sent_ahead, "Cannot open %1: the server did not answer within 2 s"},
        {"fifo-editor", true, Read::editor_read, "Cannot open %1: the server did not answer within 2 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        release_fifo(watched);
        QFile::remove(watched);
        QFile::remove(replacement);
        ASSERT_TRUE(write_local(watched, "a regular file"));
        ASSERT_TRUE(write_local(folder + "/before", "before"));
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(replacement).constData(), 0666), 0);
        } else {
            ASSERT_TRUE(QFile::link("/dev/zero", replacement));
        }
        WorkerPool workers;
        SSHConnection connection(test::key_parameters(*sshd, false), workers);
        ASSERT_EQ(test::connect_and_wait(connection), QString());
        SFTPSession session(connection.transport(), workers);
        SftpReadChecks checks;
        checks.open_answer = std::chrono::seconds(2);
        session.set_read_checks(checks);
        ASSERT_EQ(run_task(session.open()), QString());
        const QString target = local.path() + "/" + c.name;
        QString failure;
        switch (c.read) {
            case Read::download:
                failure = run_task(session.download(watched, target), 60000);
                break;
            case Read::download_sent_ahead:
                session.expect_downloads({watched});
                ASSERT_EQ(run_task(session.download_in_batch(folder + "/before", local.path() + "/before"), 60000),
                          QString());
                session.expect_downloads({});
                failure = run_task(session.download_in_batch(watched, target), 60000);
                break;
            case Read::editor_read:
                test::run_value(session.read_file(watched), &failure);
                break;
        }
        EXPECT_EQ(failure.toStdString(), c.failure.arg(watched).toStdString());
        EXPECT_FALSE(QFileInfo::exists(target));
        // The session goes on, on new channels where the server left one stuck.
        EXPECT_EQ(run_task(session.download(folder + "/before", local.path() + "/again"), 60000), QString());
        EXPECT_EQ(read_local(local.path() + "/again"), QByteArray("before"));
        EXPECT_EQ(run_value(session.read_file(folder + "/before")), QByteArray("before"));
        release_fifo(watched);
        connection.close();
    }
}

}  // namespace
}  // namespace marivelt
