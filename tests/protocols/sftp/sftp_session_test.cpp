/*
 * Runs SFTP sessions against a live sshd and checks listings, folder changes, transfers, removals
 * and refusals by what ends up on either side. The suite supplies an open `session`, a remote
 * folder `base` and a local folder `local`, and `remote` runs shell commands on the server behind
 * the session's back. `run_task` gives a task's error text, empty on success; `run_value` gives
 * its result and can store the error in a string. Some tests read the server's files straight from
 * disk, as both ends share one machine.
 */
#include "protocols/sftp/sftp_session.h"

#include "protocols/sftp/local_file_error.h"
#include "protocols/sftp/sftp_error.h"
#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_test_support.h"
#include "protocols/ssh/ssh_transport.h"
#include "support/cutting_relay.h"
#include "support/sftp_session_suite.h"
#include "support/task_runner.h"
#include "utils/errors.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marivelt {
namespace {

using test::read_local;
using test::run_task;
using test::run_value;
using test::write_local;

class SFTPSessionTest : public test::SftpSessionSuite {
protected:
    // The seed is fixed, so each run transfers the same bytes and a failure can be repeated. The
    // loop fills the whole uninitialised buffer with values from 0 to 255, so zero bytes and line
    // ends occur too and a transfer that treated the data as text would show.
    static QByteArray random_bytes(qsizetype size) {
        QByteArray data(size, Qt::Uninitialized);
        QRandomGenerator generator(7);
        for (qsizetype i = 0; i < size; ++i) data[i] = char(generator.bounded(256));
        return data;
    }
};

// Keeps the order of the listing, so comparing the result with a list checks the sorting as well
// as the contents.
QStringList names(const QList<FileEntry>& entries) {
    QStringList result;
    for (const FileEntry& entry : entries) result << entry.name;
    return result;
}

TEST_F(SFTPSessionTest, OpenStartsInTheHomeDirectory) {
    EXPECT_EQ(session->cwd(), sshd->user_home());
}

// The session runs through a relay that can break the TCP connection under it. What a later call
// throws must carry the transport's own reason, not just some SFTP error.
TEST_F(SFTPSessionTest, ALostConnectionReachesTheCallerAsTheConnectionsError) {
    test::CuttingRelay relay(sshd->port());
    ASSERT_GT(relay.port(), 0);
    auto parameters = test::key_parameters(*sshd, false);
    // Only the port changes: the relay takes the connection and passes it on to the sshd port it
    // was given.
    parameters.port = relay.port();
    SSHConnection relayed(parameters, workers);
    ASSERT_EQ(test::connect_and_wait(relayed), QString());
    auto transport = relayed.transport();
    SFTPSession cut_session(transport, workers);
    ASSERT_EQ(run_task(cut_session.open()), QString());
    // A listing that works first shows that the relay and the session are sound, so the failure
    // further down can only come from the cut.
    ASSERT_TRUE(run_value(cut_session.list_dir(base)).isEmpty()) << "the session to work before the cut";
    relay.cut(test::CuttingRelay::Cut::rst);
    // The transport notices the reset on its own time. Its failure text is read next, so the wait
    // has to come first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !transport->is_active(); }, 30000)) << "the cut to be noticed";
    const QString lost = QString::fromStdString(transport->failure());
    ASSERT_TRUE(lost.startsWith(QStringLiteral("SSH connection lost"))) << lost.toStdString();
    QString failure;
    bool done = false;
    auto listing = [&]() -> QCoro::Task<> {
        try {
            co_await cut_session.list_dir(base);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        // Reached on both ways out. A listing that returned normally would leave `failure` empty,
        // and the check for the lost-connection text below would then fail.
        done = true;
    }();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000)) << "the listing to end";
    // A containment check leaves the session free to put words of its own around the transport's
    // text.
    EXPECT_TRUE(failure.contains(lost)) << failure.toStdString();
    relayed.close();
}

// The files are made in the order b, A, z, and z is the only folder. The expected z, A, b
// therefore matches neither the order of creation nor a plain sort by name, which would put z
// last.
TEST_F(SFTPSessionTest, ListingIsSortedDirectoriesFirstWithJoinedPaths) {
    ASSERT_EQ(run_task(session->write_file(base + "/b", "b")), QString());
    ASSERT_EQ(run_task(session->write_file(base + "/A", "A")), QString());
    ASSERT_EQ(run_task(session->mkdir(base + "/z")), QString());
    // The trailing slash is deliberate input: the entry's path must still come out as `base` +
    // "/z", with one slash between folder and name.
    const QList<FileEntry> entries = run_value(session->list_dir(base + "/"));
    EXPECT_EQ(names(entries), (QStringList{"z", "A", "b"}));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].path, base + "/z");
    EXPECT_TRUE(entries[0].is_dir);
    EXPECT_TRUE(entries[0].permissions.startsWith('d'));
    EXPECT_EQ(entries[1].size, 1);
    EXPECT_TRUE(entries[1].modified.has_value());
    EXPECT_FALSE(entries[1].owner.isEmpty());

    // Root-owned entries show owner and group "0", and "/" joins without doubling.
    const QList<FileEntry> root = run_value(session->list_dir("/"));
    const auto etc = std::find_if(root.begin(), root.end(), [](const FileEntry& e) { return e.name == "etc"; });
    ASSERT_NE(etc, root.end());
    EXPECT_EQ(etc->path, "/etc");
    EXPECT_EQ(etc->owner, "0");
    EXPECT_EQ(etc->group, "0");
}

// Each step starts from the folder the step before it left, so the order of the calls matters:
// "inner" is found only from `base`, and ".." leads back there only from "inner".
TEST_F(SFTPSessionTest, CdResolvesRelativeParentAndAbsolutePaths) {
    ASSERT_EQ(run_task(session->mkdir(base + "/inner")), QString());
    EXPECT_EQ(run_value(session->cd(base)), base);
    EXPECT_EQ(run_value(session->cd("inner")), base + "/inner");
    EXPECT_EQ(run_value(session->cd("..")), base);
    EXPECT_EQ(run_value(session->cd("/etc")), "/etc");
    QString failure;
    // A failed change must leave the session where it was. The last good folder was "/etc", which
    // is what `cwd` has to give afterwards.
    run_value(session->cd(base + "/missing"), &failure);
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_EQ(session->cwd(), "/etc");
    ASSERT_EQ(run_task(session->mkdir(base + "/rel")), QString());
    run_value(session->cd(base));
    // A relative name given to another call is resolved against the current folder as well. The
    // absolute path in the `stat` below proves where the folder was really made.
    ASSERT_EQ(run_task(session->mkdir("made-relative")), QString());
    EXPECT_TRUE(run_value(session->stat(base + "/made-relative")).has_value());
}

// A closed session answers a change of folder with the folder it was in, each time asked.
TEST_F(SFTPSessionTest, AClosedSessionKeepsItsFolderThroughEveryCd) {
    EXPECT_EQ(run_value(session->cd(base)), base);
    ASSERT_EQ(run_task(session->close()), QString());
    ASSERT_FALSE(session->is_open());
    // No folder of this name was ever made. Asking twice shows that the first answer did not alter
    // the stored folder, for example to `base` + "/elsewhere", which the second call would then
    // give back.
    EXPECT_EQ(run_value(session->cd("elsewhere")), base);
    EXPECT_EQ(run_value(session->cd("elsewhere")), base);
    EXPECT_EQ(session->cwd(), base);
}

TEST_F(SFTPSessionTest, TransfersArriveExactAndReplaceWholeFiles) {
    // 3 * 1048576 + 17 = 3145745 bytes. The odd 17 bytes mean that the last piece is a short one
    // for any power-of-two block size above 1, so the handling of the tail is covered.
    const QByteArray data = random_bytes(3 * 1024 * 1024 + 17);
    const QString source = local.path() + "/source.bin";
    ASSERT_TRUE(write_local(source, data));
    // Filled by the progress callback while the upload runs, and read only once `run_task` has
    // returned, so it needs no lock.
    std::vector<std::pair<qint64, qint64>> progress;
    ASSERT_EQ(run_task(session->upload(source, base + "/copy.bin",
                                       [&](qint64 done, qint64 total) { progress.emplace_back(done, total); })),
              QString());
    ASSERT_FALSE(progress.empty());
    // The last report must show the transfer complete, with both numbers at 3145745, or a progress
    // display would stop short of its end.
    EXPECT_EQ(progress.back(), (std::pair<qint64, qint64>{data.size(), data.size()}));
    const QString back = local.path() + "/back.bin";
    ASSERT_EQ(run_task(session->download(base + "/copy.bin", back)), QString());
    EXPECT_EQ(read_local(back), data);
    EXPECT_EQ(remote("ls -a " + base).trimmed(), ".\n..\ncopy.bin");  // no temporary file left

    // A replaced file keeps its permissions.
    ASSERT_EQ(run_task(session->chmod(base + "/copy.bin", 0750)), QString());
    // The contents are replaced after the mode was set to 0750. A new file put in place of the old
    // one would have a default mode unless the session carried the old one over.
    ASSERT_EQ(run_task(session->write_file(base + "/copy.bin", "new")), QString());
    EXPECT_EQ(run_value(session->read_file(base + "/copy.bin")), QByteArray("new"));
    const auto attributes = run_value(session->stat(base + "/copy.bin"));
    ASSERT_TRUE(attributes && attributes->permissions);
    // The mode from the server includes the file type: 0100750 & 07777 leaves 0750. The formatter
    // below gets the unmasked value because it takes its first letter from those type bits.
    EXPECT_EQ(*attributes->permissions & 07777, 0750u);
    EXPECT_EQ(SFTPSession::format_permissions(*attributes->permissions), "-rwxr-x---");
}

// A transfer is cancelled by throwing from its progress callback. The exception's text becomes the
// task's error, and the target must keep its old contents in both directions.
TEST_F(SFTPSessionTest, CancelledTransfersLeaveTheOldContentsAndFreeTheSession) {
    const QString target = base + "/kept.txt";
    ASSERT_EQ(run_task(session->write_file(target, "old contents")), QString());
    const QString source = local.path() + "/big.bin";
    ASSERT_TRUE(write_local(source, random_bytes(2 * 1024 * 1024)));
    const QString cancelled = run_task(
        session->upload(source, target, [](qint64, qint64) { throw std::runtime_error("cancelled by the user"); }));
    EXPECT_EQ(cancelled, "cancelled by the user");
    // The read shows two things at once: the old contents survived, and the session takes further
    // calls after the cancelled one.
    EXPECT_EQ(run_value(session->read_file(target)), QByteArray("old contents"));
    EXPECT_EQ(remote("ls -a " + base).trimmed(), ".\n..\nkept.txt");

    const QString local_target = local.path() + "/local.txt";
    ASSERT_TRUE(write_local(local_target, "local old"));
    ASSERT_EQ(run_task(session->upload(source, base + "/big.bin")), QString());
    // The same rule for a download: the existing local file may be replaced only once the new
    // contents are complete.
    EXPECT_EQ(run_task(session->download(base + "/big.bin", local_target,
                                         [](qint64, qint64) { throw std::runtime_error("stop"); })),
              "stop");
    EXPECT_EQ(read_local(local_target), QByteArray("local old"));
    // The two files are big.bin, the source, and local.txt, the target. Hidden files are counted
    // too, so a temporary file with a leading dot would make it three.
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(SFTPSessionTest, ReadFileCap) {
    const qint64 cap = SFTPSession::default_max_read;
    // A file of exactly the cap must still be read. Only one that is larger is refused, so an
    // off-by-one in the comparison fails here.
    ASSERT_EQ(run_task(session->write_file(base + "/exact", QByteArray(cap, 'e'))), QString());
    EXPECT_EQ(run_value(session->read_file(base + "/exact")).size(), cap);
    // 6 * 1024 * 1024 = 6291456 bytes against a cap of 5242880. Both numbers appear in the
    // message, which is part of what callers get.
    ASSERT_EQ(run_task(session->write_file(base + "/big", QByteArray(6 * 1024 * 1024, 'b'))), QString());
    QString failure;
    run_value(session->read_file(base + "/big"), &failure);
    EXPECT_EQ(failure, "File too large (6291456 bytes, max 5242880)");
    // A regular file that reports size 0 and holds more: read one byte past the cap, then refuse.
    run_value(session->read_file("/proc/self/smaps", 1000), &failure);
    // With a reported size of 0 the true size is unknown, so the number in the message is what was
    // read before giving up: the cap of 1000 and one byte more.
    EXPECT_EQ(failure, "File too large (1001 bytes, max 1000)");
}

// A link must be judged by what it leads to. Opening the FIFO would block the server until a
// writer came, and /dev/zero has no end to read to.
TEST_F(SFTPSessionTest, ReadFileRefusesWhatIsNotARegularFileBeforeOpeningIt) {
    remote("mkfifo " + base + "/fifo && ln -s fifo " + base + "/to-fifo && ln -s /dev/zero " + base + "/to-zero");
    for (const QString name : {"fifo", "to-fifo", "to-zero"}) {
        SCOPED_TRACE(name.toStdString());
        // This form of `run_task` returns the exception itself beside its text, which the check of
        // its type below needs.
        testing::TaskOutcome<QByteArray> outcome = testing::run_task(session->read_file(base + "/" + name), 20000);
        EXPECT_EQ(outcome.error, base + "/" + name + ": not a regular file");
        bool refused = false;
        try {
            // Rethrowing is the way to learn the type behind an exception pointer. No exception,
            // or one of another type, leaves `refused` false.
            if (outcome.raised) std::rethrow_exception(outcome.raised);
        } catch (const InvalidArgumentError&) {
            refused = true;
        } catch (...) {
        }
        EXPECT_TRUE(refused);
        // The session is free at once: the server is not stuck in an open of the FIFO.
        QString failure;
        EXPECT_EQ(names(run_value(session->list_dir(base), &failure)), QStringList({"fifo", "to-fifo", "to-zero"}));
        EXPECT_EQ(failure, QString());
    }
}

// Jobs that fail at once end while their task is still handing them to the worker: each must
// still give its lane back exactly once, and nothing may touch what the job's end freed.
TEST_F(SFTPSessionTest, ManyJobsFailingAtOnceGiveTheirLaneBackEveryTime) {
    // The source does not exist, so each upload fails on the local side. That makes the jobs end
    // about as fast as they are started, which is the overlap this test is after.
    const QString missing = local.path() + "/missing";
    constexpr int rounds = 400;
    constexpr int jobs_per_round = 64;
    int failed_locally = 0;
    int failed_otherwise = 0;
    // Each upload catches its own failure, so one of them cannot end the round early. The two
    // counters tell the expected local error from any other, such as one about the session's
    // state.
    auto failing_upload = [&]() -> QCoro::Task<> {
        try {
            co_await session->upload(missing, base + "/never");
        } catch (const LocalFileError&) {
            ++failed_locally;
        } catch (...) {
            ++failed_otherwise;
        }
    };
    auto all_rounds = [&]() -> QCoro::Task<> {
        std::vector<QCoro::Task<>> round;
        for (int i = 0; i < rounds; ++i) {
            round.clear();
            // A QCoro task starts running when it is created, so all 64 uploads are under way
            // before the first one is awaited in the next loop.
            for (int job = 0; job < jobs_per_round; ++job) round.push_back(failing_upload());
            for (QCoro::Task<>& task : round) co_await std::move(task);
        }
    };
    // An event loop of its own: the jobs hand their ends back through it as fast as they come.
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await all_rounds();
        done = true;
        loop.quit();
    }();
    // A lane that is never given back would leave later uploads waiting for good. The timer ends
    // the loop after two minutes, and `done` then tells a hang from a finish.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    // If all the rounds were over already, the quit came before the loop ran and had no effect, so
    // entering it now would mean waiting for the timer.
    if (!done) loop.exec();
    ASSERT_TRUE(done) << "every round of failing uploads to end; " << failed_locally << " ended";
    // 400 rounds of 64 jobs make 25600 failures. A lower number means jobs that were lost, a
    // higher one jobs that ended twice.
    EXPECT_EQ(failed_locally, rounds * jobs_per_round);
    EXPECT_EQ(failed_otherwise, 0);
    // Both lanes are free: a browse and a transfer still run.
    ASSERT_TRUE(write_local(local.path() + "/present", "here"));
    EXPECT_EQ(run_task(session->upload(local.path() + "/present", base + "/present")), QString());
    EXPECT_EQ(run_value(session->read_file(base + "/present")), QByteArray("here"));
}

// Opening a FIFO blocks the server until a writer comes: a file a listing showed that has become
// one since is refused, whether it is the current download or one of those sent ahead.
TEST_F(SFTPSessionTest, AFileThatBecameAFifoAfterItsListingIsNeverOpened) {
    // `printf` writes no line end, so the local copies can be compared with the bare words.
    remote("printf one > " + base + "/a && printf two > " + base + "/b && printf three > " + base + "/c");
    ASSERT_EQ(names(run_value(session->list_dir(base))), (QStringList{"a", "b", "c"}));
    // The swap goes through the shell and not through the session, so whatever the session
    // remembers from its listing still describes a regular file.
    remote("rm " + base + "/b && mkfifo " + base + "/b");
    const QStringList queued{base + "/a", base + "/b", base + "/c"};
    QStringList outcomes;
    for (int i = 0; i < queued.size(); ++i) {
        // Announces the current file and those after it: a, b, c at first, then b, c, then c. So b
        // is first a file expected later and then, in the second pass, the current download.
        session->expect_downloads(queued.mid(i));
        const QString name = QFileInfo(queued[i]).fileName();
        outcomes << run_task(session->download_in_batch(queued[i], local.path() + "/" + name), 30000);
    }
    // Whatever happened, no server process is left waiting in the FIFO's open.
    remote(": 1<>" + base + "/b");
    EXPECT_EQ(outcomes[0], QString());
    EXPECT_EQ(outcomes[1], "Cannot download " + base + "/b: not a regular file");
    EXPECT_EQ(outcomes[2], QString());
    // The refusal of b was already given by its own call, so the end of the batch must not report
    // it again.
    const TransferEndpoint::BatchOutcome batch = run_value(session->finish_batch());
    EXPECT_TRUE(batch.failures.isEmpty());
    EXPECT_EQ(read_local(local.path() + "/a"), QByteArray("one"));
    // The refusal must come before anything is put at the local name, so not even an empty file
    // may be there.
    EXPECT_FALSE(QFileInfo::exists(local.path() + "/b"));
    EXPECT_EQ(read_local(local.path() + "/c"), QByteArray("three"));
    // And a plain download of it is refused too.
    EXPECT_EQ(run_task(session->download(base + "/b", local.path() + "/b"), 30000),
              "Cannot download " + base + "/b: not a regular file");
}

TEST_F(SFTPSessionTest, RenameDeleteStatAndFailures) {
    ASSERT_EQ(run_task(session->write_file(base + "/one", "1")), QString());
    ASSERT_EQ(run_task(session->rename(base + "/one", base + "/two")), QString());
    // For `stat` a missing path is an ordinary answer, an empty optional, unlike `remove` and
    // `read_file` below, which fail on one.
    EXPECT_FALSE(run_value(session->stat(base + "/one")).has_value());
    EXPECT_TRUE(run_value(session->stat(base + "/two")).has_value());
    ASSERT_EQ(run_task(session->remove(base + "/two")), QString());
    EXPECT_FALSE(run_value(session->stat(base + "/two")).has_value());

    EXPECT_FALSE(run_task(session->remove(base + "/missing")).isEmpty());
    EXPECT_FALSE(run_task(session->mkdir(base)).isEmpty());  // exists
    // The test user may not write in /etc, and the server's reason has to come through in the
    // message.
    EXPECT_TRUE(run_task(session->write_file("/etc/marivelt-denied", "x")).contains("Permission denied"));
    QString failure;
    run_value(session->read_file(base + "/missing"), &failure);
    EXPECT_FALSE(failure.isEmpty());
}

// The tree holds a folder with a file in it and a link to a folder outside. A removal that
// followed the link would delete `other`/keep, which the last line would notice.
TEST_F(SFTPSessionTest, RecursiveRemovalDeletesLinksNotTheirTargets) {
    const QString other = base + "/other";
    ASSERT_EQ(run_task(session->mkdir(other)), QString());
    ASSERT_EQ(run_task(session->write_file(other + "/keep", "k")), QString());
    const QString tree = base + "/tree";
    ASSERT_EQ(run_task(session->mkdir(tree)), QString());
    ASSERT_EQ(run_task(session->mkdir(tree + "/sub")), QString());
    ASSERT_EQ(run_task(session->write_file(tree + "/sub/file", "f")), QString());
    remote("ln -s " + other + " " + tree + "/link");
    const QList<FileEntry> entries = run_value(session->list_dir(tree));
    const auto link = std::find_if(entries.begin(), entries.end(), [](const FileEntry& e) { return e.name == "link"; });
    ASSERT_NE(link, entries.end());
    EXPECT_TRUE(link->is_link);
    // The link leads to a folder and is still not listed as one: the entry describes the link
    // itself. Code that descends into whatever has `is_dir` set therefore stays inside the tree.
    EXPECT_FALSE(link->is_dir);
    EXPECT_TRUE(link->permissions.startsWith('l'));

    ASSERT_EQ(run_task(session->rmdir_recursive(tree)), QString());
    EXPECT_FALSE(run_value(session->stat(tree)).has_value());
    EXPECT_EQ(run_value(session->read_file(other + "/keep")), QByteArray("k"));
}

TEST_F(SFTPSessionTest, CallsOfOneSessionRunOneAfterAnother) {
    const QString source = local.path() + "/s.bin";
    ASSERT_TRUE(write_local(source, random_bytes(1024 * 1024)));
    std::vector<int> order;  // worker threads, one at a time by the session's lock
    std::mutex order_mutex;
    auto recorder = [&](int which) {
        // `which` is captured by value because it is a parameter that is gone once `recorder`
        // returns. The list and its mutex live as long as the test and can be captured by
        // reference.
        return [&, which](qint64, qint64) {
            std::lock_guard lock(order_mutex);
            order.push_back(which);
        };
    };
    QString first_failure = "pending";
    QString second_failure = "pending";
    bool done1 = false, done2 = false;
    auto t1 = test::capture_failure(session->upload(source, base + "/1", recorder(1)), &first_failure, &done1);
    // Started while the first upload is still pending, so the two calls compete for the session
    // and would mix their reports if they ran side by side.
    auto t2 = test::capture_failure(session->upload(source, base + "/2", recorder(2)), &second_failure, &done2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done1 && done2; }, 30000));
    EXPECT_EQ(first_failure, "pending");  // untouched: no failure
    EXPECT_EQ(second_failure, "pending");
    ASSERT_FALSE(order.empty());
    // Splits the reports at the first 2. The order 1, 1, 2, 2 passes; 1, 2, 1 fails because a 1
    // follows the split, and so does 2, 2, 1, 1.
    const auto switch_point = std::find(order.begin(), order.end(), 2);
    EXPECT_TRUE(std::all_of(order.begin(), switch_point, [](int v) { return v == 1; }));
    EXPECT_TRUE(std::all_of(switch_point, order.end(), [](int v) { return v == 2; }));
}

TEST_F(SFTPSessionTest, ListingRunsWhileADownloadIsUnderWay) {
    // `seq` and `xargs touch` make 1000 empty files named 1 to 1000, which is the count the
    // listing has to give.
    remote("mkdir " + base + "/many && cd " + base + "/many && seq 1000 | xargs touch");
    remote("head -c 67108864 /dev/urandom > " + base + "/big.bin");
    // The download stalls inside its first progress report until the listing is back:
    // on a single lane the listing would wait for the download and time out.
    std::atomic<bool> listed = false;
    std::atomic<bool> downloading = false;
    // Runs on a worker thread, so sleeping here holds up the download and not the event loop. The
    // count limits the stall to 20000 sleeps of a millisecond, and once `listed` is set the later
    // reports pass straight through.
    auto stall = [&](qint64, qint64) {
        downloading = true;
        for (int i = 0; i < 20000 && !listed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    QString download_failure = "pending";
    bool download_done = false;
    auto download = test::capture_failure(session->download(base + "/big.bin", local.path() + "/big.bin", stall),
                                          &download_failure, &download_done);
    // The listing may only start when the download really holds its lane. Started earlier, it
    // could finish first and prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return downloading.load(); }, 20000));
    const QList<FileEntry> entries = run_value(session->list_dir(base + "/many"));
    // Checked before `listed` is set: the listing has returned while the download is still held in
    // its callback, so the two did overlap.
    EXPECT_FALSE(download_done);
    listed = true;
    EXPECT_EQ(entries.size(), 1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return download_done; }, 60000));
    EXPECT_EQ(download_failure, "pending");
    EXPECT_EQ(QFileInfo(local.path() + "/big.bin").size(), 67108864);

    ASSERT_EQ(run_task(session->close()), QString());
    EXPECT_EQ(run_task(session->download(base + "/big.bin", local.path() + "/again.bin")), "SFTP not connected");
}

// After a close, the calls that would change something fail with a text, while those that ask for
// something give an empty answer or the last folder.
TEST_F(SFTPSessionTest, ClosedSessionRefusesOrAnswersEmpty) {
    ASSERT_EQ(run_task(session->close()), QString());
    EXPECT_EQ(run_task(session->mkdir(base + "/x")), "SFTP not connected");
    EXPECT_EQ(run_task(session->write_file(base + "/x", "x")), "SFTP not connected");
    EXPECT_TRUE(run_value(session->list_dir(base)).isEmpty());
    // No folder was changed before the close, so the last folder is still the home directory the
    // session started in, and "/etc" is ignored.
    EXPECT_EQ(run_value(session->cd("/etc")), sshd->user_home());
    EXPECT_FALSE(run_value(session->stat(base)).has_value());
    EXPECT_TRUE(connection->is_connected());  // the SSH connection stays
}

// Uses `lstat`, so a link is described itself and not its target. The structure starts zeroed: if
// the call fails, the mode is 0 and matches no expected file.
struct stat status_of(const QString& path) {
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

// The files a replacement may find at its target, made on the server's disk directly.
TEST_F(SFTPSessionTest, ReplacingKeepsLinksOwnersAndModes) {
    if (geteuid() != 0) GTEST_SKIP() << "other users' files need the fixture run as root";
    const passwd* account = getpwnam(sshd->user().toLocal8Bit().constData());
    ASSERT_NE(account, nullptr);
    const uid_t nobody = 65534;
    // The files of the other user get the test user's own group, so with mode 0664 that user may
    // write them through the group without owning them.
    const gid_t group = account->pw_gid;
    // The mode is set after the owner because Linux can clear the set-user-id bit when an owner
    // changes, which would spoil the 04755 file.
    auto make = [&](const QString& path, uid_t owner, mode_t mode) {
        ASSERT_TRUE(write_local(path, "old contents"));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    const QString locked = base + "/locked";  // the test user may not make files here
    ASSERT_TRUE(QDir().mkpath(locked));
    // The folder belongs to root and gives others no right to write. A temporary file cannot be
    // made in it, so the shared file can only be replaced by writing into it.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0755), 0);
    make(locked + "/shared", nobody, 0664);
    // Here the user could make a new file and rename it over the old one, but that file would be
    // the user's own. The owner must stay as it was.
    make(base + "/theirs", nobody, 0664);
    make(base + "/plain", account->pw_uid, 0640);
    make(base + "/setuid", account->pw_uid, 04755);
    make(base + "/real", account->pw_uid, 0600);
    ASSERT_EQ(::symlink("real", QFile::encodeName(base + "/link").constData()), 0);

    struct Case {
        const char* name;
        QString target;   // what is uploaded to
        QString written;  // the file that must hold the new contents
        uid_t owner;
        mode_t mode;
    };
    // The modes include the type bits, as `st_mode` is compared whole: 0100000 marks a regular
    // file, so 0640 becomes 0100640. For the link, the new contents are looked for in the file
    // behind it.
    const std::vector<Case> cases = {
        {"link", base + "/link", base + "/real", account->pw_uid, 0100600},
        {"group-writable in a closed folder", locked + "/shared", locked + "/shared", nobody, 0100664},
        {"group-writable of another user", base + "/theirs", base + "/theirs", nobody, 0100664},
        {"plain", base + "/plain", base + "/plain", account->pw_uid, 0100640},
        {"set-user-id", base + "/setuid", base + "/setuid", account->pw_uid, 0104755},
    };
    const QString source = local.path() + "/new";
    ASSERT_TRUE(write_local(source, "new contents"));
    for (const Case& replaced : cases) {
        SCOPED_TRACE(replaced.name);
        ASSERT_EQ(run_task(session->upload(source, replaced.target)), QString());
        EXPECT_EQ(read_local(replaced.written), QByteArray("new contents"));
        const struct stat status = status_of(replaced.written);
        EXPECT_EQ(status.st_uid, replaced.owner);
        EXPECT_EQ(status.st_gid, group);
        EXPECT_EQ(status.st_mode, replaced.mode);
    }
    // Writing through the link must leave it in place. A rename onto its name would have put a
    // regular file there.
    EXPECT_TRUE(S_ISLNK(status_of(base + "/link").st_mode));
    EXPECT_EQ(remote("ls -A " + base + " " + locked).count(".part-"), 0);
}

TEST_F(SFTPSessionTest, TransfersRefuseSpecialFilesAndNameRefusals) {
    const QString fifo = local.path() + "/fifo";
    // A local FIFO without a writer would block whoever opened it for reading, so the upload has
    // to check the kind of file first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(run_task(session->upload(fifo, base + "/fifo"), 20000), "Cannot read " + fifo + ": not a regular file");
    remote("mkfifo " + base + "/remote-fifo");
    EXPECT_EQ(run_task(session->download(base + "/remote-fifo", local.path() + "/x"), 20000),
              "Cannot download " + base + "/remote-fifo: not a regular file");

    // Sorts a failure by the side that refused permission: "remote" or "local". Anything else
    // comes back as its error text, which then shows up in the failed comparison.
    auto permission_kind = [](testing::TaskOutcome<bool> outcome) {
        try {
            if (outcome.raised) std::rethrow_exception(outcome.raised);
        } catch (const SftpError& remote) {
            return remote.is_permission_denied() ? QStringLiteral("remote") : outcome.error;
        } catch (const LocalFileError& local) {
            return local.is_permission_denied() ? QStringLiteral("local") : outcome.error;
        } catch (...) {
        }
        return outcome.error;
    };
    const QString source = local.path() + "/source";
    ASSERT_TRUE(write_local(source, "s"));
    EXPECT_EQ(permission_kind(testing::run_task(session->upload(source, "/etc/marivelt-denied"))), "remote");
    if (geteuid() != 0) return;
    // Root reads and writes everything locally: refusals need another user for a moment.
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0600), 0);
    // The folder can be entered by everyone but written only by its owner. Together with mode 0600
    // on the source, the refusals then concern the file to read and the file to create, not the
    // way to them.
    ASSERT_EQ(::chmod(QFile::encodeName(local.path()).constData(), 0755), 0);
    ASSERT_EQ(run_task(session->write_file(base + "/remote", "r")), QString());
    // With glibc the change applies to all threads of the process, so the workers that open the
    // local files lose root's rights as well.
    ASSERT_EQ(::seteuid(65534), 0);
    // The outcomes are only stored here and judged after root is back. A failing ASSERT between
    // the two switches would return and leave later tests running as the other user.
    const testing::TaskOutcome<bool> read_refused = testing::run_task(session->upload(source, base + "/up"));
    const testing::TaskOutcome<bool> write_refused =
        testing::run_task(session->download(base + "/remote", local.path() + "/down"));
    ASSERT_EQ(::seteuid(0), 0);
    EXPECT_EQ(permission_kind(read_refused), "local");
    EXPECT_EQ(permission_kind(write_refused), "local");
    // The source could not be read, so nothing may have appeared under the remote name either.
    EXPECT_FALSE(run_value(session->stat(base + "/up")).has_value());
}

// The temporaries our interrupted transfers leave go at the next visit of their folder; nothing
// else does: not a user's file, not a name of another form, not one written to a moment ago.
TEST_F(SFTPSessionTest, StaleTemporariesOfInterruptedTransfersGoAtTheNextVisit) {
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    // Makes one file, and dates it an hour back if `aged`. Qt sets file times only through an open
    // file, hence the open before it.
    auto place = [&](const QString& folder, const QString& name, bool aged) {
        const QString path = folder + "/" + name;
        EXPECT_TRUE(write_local(path, "partial"));
        QFile file(path);
        if (aged) {
            EXPECT_TRUE(file.open(QIODevice::ReadWrite));
            EXPECT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
    };
    auto fill = [&](const QString& folder) {
        // The only file here that meets every condition: a leading dot, ".part-" with eight
        // lower-case hex digits at the end, and an old date. Each of the others misses one of
        // them.
        place(folder, ".report.pdf.part-0123abcd", true);
        place(folder, ".running.iso.part-89abcdef", false);  // a transfer still writing it
        place(folder, ".upper.part-0123ABCD", true);
        place(folder, "plain.part-0123abcd", true);
        place(folder, ".short.part-0123abc", true);
        place(folder, ".notes.txt", true);
        // A folder and a link with fitting names: the form of the name is not enough, the entry
        // has to be a regular file as well.
        ASSERT_TRUE(QDir(folder).mkdir(".folder.part-0123abcd"));
        ASSERT_TRUE(QFile::link(folder + "/.report.pdf.part-0123abcd", folder + "/.link.part-0123abcd"));
    };
    // The sweep deletes the file the link points to, and Qt lists a broken link only with
    // `QDir::System`. Without that flag the link would seem to have been deleted.
    auto left = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                                      QDir::Name);
    };
    const QStringList kept = {".folder.part-0123abcd",      ".link.part-0123abcd", ".notes.txt",
                              ".running.iso.part-89abcdef", ".short.part-0123abc", ".upper.part-0123ABCD",
                              "plain.part-0123abcd"};

    // Remote: the server's folder is on this machine, made by the server's user.
    const QString remote_folder = base + "/uploads";
    ASSERT_EQ(run_task(session->mkdir(remote_folder)), QString());
    fill(remote_folder);
    // Listing the folder is the visit that sets off the sweep. The deleted file must be missing
    // both from this very listing and from the disk.
    const QList<FileEntry> listed = run_value(session->list_dir(remote_folder));
    EXPECT_FALSE(names(listed).contains(".report.pdf.part-0123abcd"));
    EXPECT_EQ(left(remote_folder), kept);

    // Local: the first download into the folder.
    const QString local_folder = local.path() + "/downloads";
    ASSERT_TRUE(QDir().mkpath(local_folder));
    fill(local_folder);
    ASSERT_EQ(run_task(session->write_file(base + "/source", "s")), QString());
    ASSERT_EQ(run_task(session->download(base + "/source", local_folder + "/source")), QString());
    QStringList with_download = kept;
    // The listing is sorted by name and "source" comes after "plain.part-0123abcd", so appending
    // keeps the expected order.
    with_download.append("source");
    EXPECT_EQ(left(local_folder), with_download);
}

// The type bits choose the first letter and the low nine bits the three groups: 0040755 gives d,
// then 7 as rwx and 5 as r-x twice.
TEST(SFTPPermissions, TypeLetterAndTriplets) {
    EXPECT_EQ(SFTPSession::format_permissions(0040755), "drwxr-xr-x");
    EXPECT_EQ(SFTPSession::format_permissions(0100644), "-rw-r--r--");
    EXPECT_EQ(SFTPSession::format_permissions(0120777), "lrwxrwxrwx");
    EXPECT_EQ(SFTPSession::format_permissions(0104755), "-rwxr-xr-x");  // set-user-id not shown
    EXPECT_EQ(SFTPSession::format_permissions(0010600), "prw-------");
    // With no attributes set, the fields stay empty. Nothing is made up, such as an owner "0" for
    // an id the server never sent.
    const FileEntry none = SFTPSession::make_entry("/d", "n", SftpAttributes{});
    EXPECT_EQ(none.path, "/d/n");
    EXPECT_TRUE(none.permissions.isEmpty());
    EXPECT_FALSE(none.modified.has_value());
    EXPECT_TRUE(none.owner.isEmpty());
    SftpAttributes zero;
    zero.mtime = 0;
    zero.uid = 0;
    zero.gid = 0;
    const FileEntry root = SFTPSession::make_entry("/", "r", zero);
    EXPECT_EQ(root.path, "/r");
    // A time of 0 counts as unknown and gives no date, whereas an id of 0 is a real one and is
    // shown as "0".
    EXPECT_FALSE(root.modified.has_value());
    EXPECT_EQ(root.owner, "0");
    EXPECT_EQ(root.group, "0");
}

}  // namespace
}  // namespace marivelt
