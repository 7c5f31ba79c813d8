#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_test_support.h"
#include "protocols/ssh/ssh_transport.h"
#include "support/delaying_relay.h"
#include "support/sshd_suite.h"
#include "ui/sftp/transfers/transfer_list_model.h"
#include "ui/sftp/transfers/transfer_queue.h"
#include "ui/widgets/toast.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace marivelt {
namespace {

using test::read_local;
using test::run_task;
using test::write_local;

// Transfers through the queue against the test sshd that are stopped half-way: by the user,
// by a server that refuses the rest, by a broken connection. The file that was there stays.
class TransferQueueSftpTest : public test::SshdSuite {
protected:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        if (IsSkipped()) return;
        base = sshd->scratch_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ToastManager::instance().set_parent(&window);
    }
    void TearDown() override {
        ToastManager::instance().set_parent(nullptr);
        for (auto& session : sessions) run_task(session->close());
        for (auto& connection : connections) connection->close();
    }
    std::shared_ptr<SFTPSession> open(SSHConnection::Parameters parameters) {
        auto connection = std::make_shared<SSHConnection>(std::move(parameters), workers);
        EXPECT_EQ(test::connect_and_wait(*connection), QString());
        auto session = std::make_shared<SFTPSession>(connection->transport(), workers);
        EXPECT_EQ(run_task(session->open()), QString());
        connections.push_back(connection);
        sessions.push_back(session);
        return session;
    }
    QByteArray remote(const QString& command) { return test::run_remote(*connections.front(), command); }
    static QByteArray run_value_read(const std::shared_ptr<SFTPSession>& session, const QString& path) {
        return test::run_value(session->read_file(path));
    }
    QString status(const QString& id) const { return queue.model().find(id)->status; }
    bool wait_for_percent(const QString& id) {
        return QTest::qWaitFor([&] { return status(id).endsWith('%'); }, 20000);
    }
    bool wait_finished(const QString& id) {
        return QTest::qWaitFor([&] { return queue.model().find(id)->is_finished(); }, 30000);
    }

    QWidget window;
    WorkerPool workers;
    TransferQueue queue;
    std::vector<std::shared_ptr<SSHConnection>> connections;
    std::vector<std::shared_ptr<SFTPSession>> sessions;
    QString base;
    QTemporaryDir local;
};

TEST_F(TransferQueueSftpTest, CancelledTransfersLeaveBothOldFiles) {
    std::shared_ptr<SFTPSession> session = open(test::key_parameters(*sshd, false));
    ASSERT_EQ(run_task(session->mkdir(base)), QString());
    remote("head -c 67108864 /dev/urandom > " + base + "/big.bin && printf old > " + base + "/kept.txt");
    const QString kept = local.path() + "/kept.txt";
    ASSERT_TRUE(write_local(kept, "local old"));

    const QString down = queue.add_transfer(1, session, "download", kept, base + "/big.bin");
    ASSERT_TRUE(wait_for_percent(down));
    queue.cancel(down);
    ASSERT_TRUE(wait_finished(down));
    EXPECT_EQ(status(down), "Cancelled");
    EXPECT_EQ(read_local(kept), QByteArray("local old"));

    const QString big = local.path() + "/big.bin";
    ASSERT_EQ(run_task(session->download(base + "/big.bin", big)), QString());
    const QString up = queue.add_transfer(1, session, "upload", big, base + "/kept.txt");
    ASSERT_TRUE(wait_for_percent(up));
    queue.cancel(up);
    ASSERT_TRUE(wait_finished(up));
    EXPECT_EQ(status(up), "Cancelled");
    EXPECT_EQ(run_value_read(session, base + "/kept.txt"), QByteArray("old"));

    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"big.bin", "kept.txt"}));
    EXPECT_EQ(remote("ls -A " + base).trimmed(), "big.bin\nkept.txt");
    EXPECT_TRUE(window.findChildren<ToastNotification*>().isEmpty());
}

// Downloads onto existing files: each replacement waits in full beside its file until the
// session's batch ends, then all go in place together; a cancel on the way undoes none of them.
TEST_F(TransferQueueSftpTest, ReplacedFilesOfABatchAllGoInPlaceWhenItEnds) {
    std::shared_ptr<SFTPSession> session = open(test::key_parameters(*sshd, false));
    ASSERT_EQ(run_task(session->mkdir(base)), QString());
    remote("cd " + base + " && for i in 0 1 2 3 4 5; do printf new$i > f$i; done && head -c 67108864 /dev/zero > big");
    QList<QString> ids;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("f%1").arg(i);
        ASSERT_TRUE(write_local(local.path() + "/" + name, "old"));
        ids << queue.add_transfer(1, session, "download", local.path() + "/" + name, base + "/" + name);
        if (i == 2) ids << queue.add_transfer(1, session, "download", local.path() + "/f0", base + "/big");
    }
    QList<quint64> reported;
    QObject listening;
    QObject::connect(&queue, &TransferQueue::download_completed, &listening,
                     [&](quint64 session_id) { reported << session_id; });
    ASSERT_TRUE(wait_for_percent(ids[3]));
    queue.cancel(ids[3]);
    for (const QString& id : ids) ASSERT_TRUE(wait_finished(id));
    EXPECT_EQ(status(ids[3]), "Cancelled");
    // After the six files the batch reports once more, with the replacements in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported.size() == 7; }, 20000));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(read_local(local.path() + QStringLiteral("/f%1").arg(i)), QStringLiteral("new%1").arg(i).toUtf8());
    }
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"f0", "f1", "f2", "f3", "f4", "f5"}));
    EXPECT_TRUE(window.findChildren<ToastNotification*>().isEmpty());
}

// More replacements than one batch holds: the first full batch goes in place while the downloads go on,
// and a cancel after it undoes none of them; the cancelled file keeps its old contents.
TEST_F(TransferQueueSftpTest, ACancelAfterAFullBatchOfReplacementsLeavesEveryOtherFileNew) {
    std::shared_ptr<SFTPSession> session = open(test::key_parameters(*sshd, false));
    ASSERT_EQ(run_task(session->mkdir(base)), QString());
    const int count = static_cast<int>(LocalReplacements::max_waiting) + 40;
    remote(QStringLiteral("cd %1 && i=0; while [ $i -lt %2 ]; do printf new$i > f$i; i=$((i+1)); done && "
                          "head -c 67108864 /dev/zero > big")
               .arg(base)
               .arg(count));
    ASSERT_TRUE(write_local(local.path() + "/big", "old big"));
    QStringList expected_names{"big"};
    QList<QString> ids;
    QString big;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f%1").arg(i);
        expected_names << name;
        ASSERT_TRUE(write_local(local.path() + "/" + name, "old"));
        ids << queue.add_transfer(1, session, "download", local.path() + "/" + name, base + "/" + name);
        if (i == LocalReplacements::max_waiting + 10) {
            big = queue.add_transfer(1, session, "download", local.path() + "/big", base + "/big");
        }
    }
    ASSERT_TRUE(wait_for_percent(big));
    queue.cancel(big);
    ASSERT_TRUE(wait_finished(big));
    for (const QString& id : ids) ASSERT_TRUE(wait_finished(id));
    EXPECT_EQ(status(big), "Cancelled");
    for (const QString& id : ids) EXPECT_EQ(status(id), "Done");
    // The batch's end puts the last files in place after the rows ended.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return read_local(local.path() + QStringLiteral("/f%1").arg(count - 1)) != QByteArray("old"); }, 30000))
        << "the last replacement in place";
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(read_local(local.path() + QStringLiteral("/f%1").arg(i)), QStringLiteral("new%1").arg(i).toUtf8());
    }
    EXPECT_EQ(read_local(local.path() + "/big"), QByteArray("old big"));
    QStringList listed = QDir(local.path()).entryList(QDir::Files | QDir::Hidden);
    listed.sort();
    expected_names.sort();
    EXPECT_EQ(listed, expected_names);
    EXPECT_TRUE(window.findChildren<ToastNotification*>().isEmpty());
}

// An upload queued behind a download that replaced its file sends the new contents.
TEST_F(TransferQueueSftpTest, UploadAfterAReplacingDownloadOfTheBatchSendsTheNewFile) {
    std::shared_ptr<SFTPSession> session = open(test::key_parameters(*sshd, false));
    ASSERT_EQ(run_task(session->mkdir(base)), QString());
    remote("printf fetched > " + base + "/source");
    const QString file = local.path() + "/file";
    ASSERT_TRUE(write_local(file, "old"));
    const QString down = queue.add_transfer(1, session, "download", file, base + "/source");
    const QString up = queue.add_transfer(1, session, "upload", file, base + "/copy");
    ASSERT_TRUE(wait_finished(down));
    ASSERT_TRUE(wait_finished(up));
    EXPECT_EQ(status(up), "Done");
    EXPECT_EQ(run_value_read(session, base + "/copy"), QByteArray("fetched"));
    EXPECT_EQ(read_local(file), QByteArray("fetched"));
}

TEST_F(TransferQueueSftpTest, BrokenConnectionLeavesTheLocalFile) {
    test::DelayingRelay relay(sshd->port(), std::chrono::milliseconds(0));
    ASSERT_NE(relay.port(), 0);
    std::shared_ptr<SFTPSession> direct = open(test::key_parameters(*sshd, false));
    ASSERT_EQ(run_task(direct->mkdir(base)), QString());
    remote("head -c 67108864 /dev/urandom > " + base + "/big.bin");
    SSHConnection::Parameters relayed = test::key_parameters(*sshd, false);
    relayed.port = relay.port();
    std::shared_ptr<SFTPSession> session = open(relayed);
    const QString kept = local.path() + "/kept.txt";
    ASSERT_TRUE(write_local(kept, "local old"));

    const QString down = queue.add_transfer(2, session, "download", kept, base + "/big.bin");
    ASSERT_TRUE(wait_for_percent(down));
    relay.cut();
    ASSERT_TRUE(wait_finished(down));
    EXPECT_EQ(queue.model().find(down)->state, TransferItem::State::failed);
    EXPECT_EQ(read_local(kept), QByteArray("local old"));
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.txt"});
}

TEST_F(TransferQueueSftpTest, WriteRefusedHalfWayLeavesTheRemoteFile) {
    // An SFTP server that may write no file past 1 MiB: its WRITE then fails.
    QTemporaryDir scripts;
    const QString wrapper = scripts.path() + "/limited-sftp-server";
    ASSERT_TRUE(write_local(wrapper, "#!/bin/sh\ntrap '' XFSZ\nulimit -f 2048\nexec /usr/lib/openssh/sftp-server\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(wrapper).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(scripts.path()).constData(), 0755), 0);
    test::SshdFixture limited({false, {}, wrapper});
    if (!limited.start()) GTEST_SKIP() << qPrintable(limited.error());
    std::shared_ptr<SFTPSession> session = open(test::key_parameters(limited, false));
    const QString folder = limited.scratch_dir() + "/limited";
    ASSERT_EQ(run_task(session->mkdir(folder)), QString());
    ASSERT_EQ(run_task(session->write_file(folder + "/kept.txt", "old")), QString());
    const QString big = local.path() + "/big.bin";
    ASSERT_TRUE(write_local(big, QByteArray(4 * 1024 * 1024, 'x')));

    const QString up = queue.add_transfer(3, session, "upload", big, folder + "/kept.txt");
    ASSERT_TRUE(wait_finished(up));
    EXPECT_EQ(queue.model().find(up)->state, TransferItem::State::failed);
    EXPECT_EQ(run_value_read(session, folder + "/kept.txt"), QByteArray("old"));
    const QList<FileEntry> left = test::run_value(session->list_dir(folder));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.front().name, "kept.txt");
    const QList<ToastNotification*> toasts = window.findChildren<ToastNotification*>();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_TRUE(toasts.front()->message().startsWith("Transfer failed: Cannot write " + folder + "/kept.txt"));
}

// A server that stops answering mid-transfer: the cancel ends the transfer at once instead of
// after the reply time-out of minutes, and the session's next transfer starts on a new channel.
TEST_F(TransferQueueSftpTest, CancelEndsATransferTheServerStoppedAnswering) {
    test::SshdFixture::Options options;
    options.sftp_server = QStringLiteral(MARIVELT_BROKEN_SFTP_SERVER " stall");
    test::SshdFixture stalling(options);
    if (!stalling.start()) GTEST_SKIP() << qPrintable(stalling.error());
    std::shared_ptr<SFTPSession> session = open(test::key_parameters(stalling, false));
    const auto temporaries = [&] {
        return QDir(local.path()).entryList({QStringLiteral(".*.part-*")}, QDir::Files | QDir::Hidden);
    };
    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        const QString target = local.path() + "/" + name;
        const QString id = queue.add_transfer(4, session, "download", target, QStringLiteral("/stalls"));
        // The local temporary exists once the transfer waits for the server's data.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !temporaries().isEmpty(); }, 20000));
        queue.cancel(id);
        // Far below the reply time-out: the wait ends with the cancel, not with the server.
        ASSERT_TRUE(QTest::qWaitFor([&] { return queue.model().find(id)->is_finished(); }, 10000));
        EXPECT_EQ(status(id), "Cancelled");
        EXPECT_TRUE(temporaries().isEmpty());
        EXPECT_FALSE(QFile::exists(target));
    }
}

// A listed folder of many small files queued at once, one of them gone since the listing: that
// row alone fails, every other file arrives byte for byte, and no temporary is left.
TEST_F(TransferQueueSftpTest, ManySmallFilesArriveExactWithOneFailureReportedForItsFileOnly) {
    std::shared_ptr<SFTPSession> session = open(test::key_parameters(*sshd, false));
    ASSERT_EQ(run_task(session->mkdir(base)), QString());
    constexpr int count = 120;
    constexpr int gone = 37;
    remote(QStringLiteral("cd %1 && for i in $(seq 0 %2); do head -c $((4096 + i)) /dev/urandom > f$i; done")
               .arg(base)
               .arg(count - 1));
    ASSERT_EQ(test::run_value(session->list_dir(base)).size(), count);
    QList<QByteArray> expected;
    for (int i = 0; i < count; ++i) expected << run_value_read(session, base + QStringLiteral("/f%1").arg(i));
    remote(QStringLiteral("rm %1/f%2").arg(base).arg(gone));
    QList<QString> ids;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f%1").arg(i);
        ids << queue.add_transfer(1, session, "download", local.path() + "/" + name, base + "/" + name);
    }
    for (const QString& id : ids) ASSERT_TRUE(wait_finished(id));
    QStringList arrived;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f%1").arg(i);
        if (i == gone) {
            EXPECT_EQ(queue.model().find(ids[i])->state, TransferItem::State::failed);
            EXPECT_TRUE(queue.model().find(ids[i])->failure.contains(name))
                << queue.model().find(ids[i])->failure.toStdString();
            continue;
        }
        EXPECT_EQ(status(ids[i]), "Done") << name.toStdString();
        EXPECT_EQ(read_local(local.path() + "/" + name), expected[i]) << name.toStdString();
        arrived << name;
    }
    QStringList listed = QDir(local.path()).entryList(QDir::Files | QDir::Hidden);
    listed.sort();
    arrived.sort();
    EXPECT_EQ(listed, arrived);
}

// A folder of many small files queued at once for upload, as F5 queues a folder, among them a
// name the server holds as a folder and a file in a read-only folder: those two rows alone fail,
// each naming its file; an old file in the read-only folder is written in place, a link leads to
// the file it names, a replaced file keeps its mode, everything else arrives byte for byte, and
// no temporary is left.
TEST_F(TransferQueueSftpTest, ManySmallUploadsArriveExactWithRefusedFilesReportedForThemOnly) {
    std::shared_ptr<SFTPSession> session = open(test::key_parameters(*sshd, false));
    ASSERT_EQ(run_task(session->mkdir(base)), QString());
    const QString tree = base + "/tree";
    remote(QStringLiteral("mkdir -p %1/ro %1/f37 && printf old > %1/ro/writable && chmod 666 %1/ro/writable && "
                          "chmod 555 %1/ro && printf old > %1/f5 && chmod 640 %1/f5 && printf old > %1/named && "
                          "ln -s named %1/link")
               .arg(tree));
    constexpr int count = 150;
    std::vector<std::pair<QString, QByteArray>> sent;  // remote name, contents
    for (int i = 0; i < count; ++i) {
        // Sizes around the small ones', one empty, one too large to go ahead.
        const qsizetype size = i == 0 ? 0 : i == 90 ? 700 * 1024 : 4096 + i * 37;
        QByteArray contents(size, Qt::Uninitialized);
        for (qsizetype at = 0; at < size; ++at) contents[at] = char((at * 131 + i * 7) % 251);
        sent.emplace_back(QStringLiteral("f%1").arg(i), contents);
        if (i == 60) {
            sent.emplace_back(QStringLiteral("ro/new"), QByteArray("refused"));
            sent.emplace_back(QStringLiteral("ro/writable"), QByteArray("in place"));
            sent.emplace_back(QStringLiteral("link"), QByteArray("through the link"));
        }
    }
    QHash<QString, QString> ids;
    QTemporaryDir sources;
    for (const auto& [name, contents] : sent) {
        const QString source = sources.path() + "/" + QString(name).replace('/', '-');
        ASSERT_TRUE(write_local(source, contents));
        ids.insert(name, queue.add_transfer(1, session, "upload", source, tree + "/" + name));
    }
    for (const QString& id : ids) ASSERT_TRUE(wait_finished(id));
    remote("chmod 755 " + tree + "/ro");

    const TransferItem* folder = queue.model().find(ids["f37"]);
    EXPECT_EQ(folder->state, TransferItem::State::failed);
    EXPECT_TRUE(folder->failure.contains(tree + "/f37")) << folder->failure.toStdString();
    EXPECT_EQ(status(ids["ro/new"]), "Permission denied");
    for (const auto& [name, contents] : sent) {
        if (name == "f37" || name == "ro/new") continue;
        EXPECT_EQ(status(ids[name]), "Done") << name.toStdString();
        EXPECT_EQ(read_local(tree + "/" + name), contents) << name.toStdString();
    }
    EXPECT_TRUE(QFileInfo(tree + "/link").isSymLink());
    EXPECT_EQ(read_local(tree + "/named"), QByteArray("through the link"));
    struct stat kept {};
    ASSERT_EQ(::stat(QFile::encodeName(tree + "/f5").constData(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0640u);
    EXPECT_EQ(remote("ls -A " + tree + "/ro").trimmed(), "writable");
    EXPECT_TRUE(QDir(tree).entryList({QStringLiteral(".*.part-*")}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(QDir(tree).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(), count - 1 + 2);
}

// Queued uploads cancelled through a slow link while many are under way ahead of their turn,
// behind an upload through a link, which takes longer: a file already put in place by the time
// of its cancel ends "Done" and whole, a row cancelled before its rename never has its file
// written, and rows not yet sent end "Cancelled". No temporary is left.
TEST_F(TransferQueueSftpTest, CancelledQueuedUploadsEitherLeaveNothingOrLandWhole) {
    test::DelayingRelay relay(sshd->port(), std::chrono::milliseconds(25));
    ASSERT_NE(relay.port(), 0);
    SSHConnection::Parameters relayed = test::key_parameters(*sshd, false);
    relayed.port = relay.port();
    std::shared_ptr<SFTPSession> session = open(relayed);
    ASSERT_EQ(run_task(session->mkdir(base)), QString());
    remote("printf old > " + base + "/named && ln -s named " + base + "/link");
    constexpr int count = 80;
    QTemporaryDir sources;
    QList<QString> ids;
    auto name_of = [](int i) { return i == 1 ? QStringLiteral("link") : QStringLiteral("f%1").arg(i); };
    auto contents = [](int i) { return QByteArray(5000 + i, char('a' + i % 26)); };
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(write_local(sources.path() + "/" + name_of(i), contents(i)));
        ids << queue.add_transfer(5, session, "upload", sources.path() + "/" + name_of(i), base + "/" + name_of(i));
    }
    QList<int> cancelled_at_once;
    for (int i = 61; i < count; i += 2) {
        queue.cancel(ids[i]);
        cancelled_at_once << i;
    }
    // Sent ahead with the link's upload, and not yet past their writes a round trip later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status(ids[0]) == "Done"; }, 30000));
    for (int i = 25; i <= 32; ++i) queue.cancel(ids[i]);
    // Once f20 has landed ahead of its turn, the files before it are past their last step too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(base + "/f20"); }, 30000));
    for (int i = 10; i < 60; ++i) queue.cancel(ids[i]);
    for (const QString& id : ids) ASSERT_TRUE(wait_finished(id));
    for (int i : cancelled_at_once) EXPECT_EQ(status(ids[i]), "Cancelled");
    for (int i = 10; i <= 20; ++i) EXPECT_EQ(status(ids[i]), "Done") << i;
    for (int i = 0; i < count; ++i) {
        const QString path = base + "/" + name_of(i);
        if (status(ids[i]) == "Cancelled") {
            EXPECT_FALSE(QFile::exists(path)) << i;
            continue;
        }
        EXPECT_EQ(status(ids[i]), "Done") << i;
        EXPECT_EQ(read_local(path), contents(i)) << i;
    }
    EXPECT_TRUE(QFileInfo(base + "/link").isSymLink());
    EXPECT_TRUE(QDir(base).entryList({QStringLiteral(".*.part-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
}  // namespace marivelt
