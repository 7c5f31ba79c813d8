// A server that allows one session channel per connection: the session's transfers
// cannot get a channel of their own and share the first one.

#include "protocols/sftp/sftp_session.h"

#include "protocols/ssh/ssh_test_support.h"
#include "support/sshd_fixture.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using test::read_local;
using test::run_task;
using test::run_value;

TEST(SFTPSessionOneChannel, TransfersShareTheFirstChannelWhenTheServerRefusesASecond) {
    test::SshdFixture sshd(test::SshdFixture::Options{false, {QStringLiteral("MaxSessions 1")}});
    if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());
    WorkerPool workers;
    SSHConnection connection(test::key_parameters(sshd, false), workers);
    ASSERT_EQ(test::connect_and_wait(connection), QString());
    SFTPSession session(connection.transport(), workers);
    ASSERT_EQ(run_task(session.open()), QString());
    const QString base = sshd.scratch_dir();

    QByteArray data(2 * 1024 * 1024 + 5, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    QTemporaryDir local;
    const QString source = local.filePath("source.bin");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    // Both directions, a listing between them and after: the first lane keeps answering.
    ASSERT_EQ(run_task(session.upload(source, base + "/up.bin")), QString());
    EXPECT_TRUE(sshd.server_log().contains("no more sessions")) << sshd.server_log().right(2000).toStdString();
    const QList<FileEntry> listed = run_value(session.list_dir(base));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().size, data.size());
    ASSERT_EQ(run_task(session.download(base + "/up.bin", local.filePath("back.bin"))), QString());
    EXPECT_EQ(read_local(local.filePath("back.bin")), data);
    EXPECT_EQ(run_value(session.list_dir(base)).size(), 1);

    // A listing asked for while a transfer runs waits for it on the shared channel and then completes.
    QString download_failure = "pending";
    bool download_done = false;
    auto download = test::capture_failure(session.download(base + "/up.bin", local.filePath("again.bin")),
                                          &download_failure, &download_done);
    EXPECT_EQ(run_value(session.list_dir(base)).size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return download_done; }, 30000));
    EXPECT_EQ(download_failure, "pending");
    EXPECT_EQ(read_local(local.filePath("again.bin")), data);

    ASSERT_EQ(run_task(session.close()), QString());
    connection.close();
}

}  // namespace
}  // namespace marivelt
