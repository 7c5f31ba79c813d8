/*
 * Runs whole downloads for three cloud providers against one fake service, with the provider
 * picked by the test parameter. Each test uploads a generated file, downloads it over a local
 * target and compares the bytes. The first test also swaps in its own blocking runner to count how
 * often the provider hands work over and on which thread it runs. The second slows the writer down
 * to put pressure on the queue between network and disk.
 */
#include "core/sync/providers/download_sink.h"
#include "core/sync/providers/sink_writer.h"
#include "support/fake_cloud_service.h"
#include "support/local_files.h"
#include "support/signed_in_providers.h"
#include "support/task_runner.h"
#include "utils/worker_pool.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace marivelt::testing {
namespace {

class DownloadCommitTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DownloadCommitTest, TheDownloadedFileIsSyncedAndPutInPlaceOnTheBlockingRunner) {
    test::FakeCloudService service;
    std::shared_ptr<AbstractCloudProvider> provider;
    const std::string name = GetParam();
    if (name == "OneDrive") provider = signed_in_onedrive(service);
    if (name == "Google Drive") provider = signed_in_google_drive(service);
    if (name == "Dropbox") provider = signed_in_dropbox(service);
    WorkerPool workers(2);
    int runs = 0;
    std::atomic<bool> off_the_gui_thread{false};
    // The count goes up before the hand-over, while the flag is set inside the job on a worker
    // thread, which is why only the flag is atomic.
    provider->set_blocking_runner([&](std::function<void()> work) -> QCoro::Task<> {
        ++runs;
        auto marked = [&off_the_gui_thread, work = std::move(work)] {
            off_the_gui_thread = QThread::currentThread() != QCoreApplication::instance()->thread();
            work();
        };
        co_await workers.run(std::move(marked));
    });
    QTemporaryDir dir;
    const QString source = dir.filePath("source");
    const QString target = dir.filePath("target");
    const QByteArray content(3 * 1024 * 1024 + 17, 'c');
    test::write_local(source, content);
    // The target already exists, so the download has to replace old content and not just create a
    // file.
    test::write_local(target, "as it was");
    ASSERT_TRUE(run_task(provider->create_folder("/Marivelt")).value);
    ASSERT_TRUE(run_task(provider->upload_file(source, "/Marivelt/big.bin")).value);
    const auto downloaded = run_task(provider->download_file("/Marivelt/big.bin", target));
    ASSERT_TRUE(downloaded.value) << downloaded.error.toStdString();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(off_the_gui_thread);
    EXPECT_EQ(test::read_local(target), content);

    // A failed download never reaches the commit, and the file stays.
    service.error_status = 403;
    EXPECT_FALSE(run_task(provider->download_file("/Marivelt/big.bin", target)).value);
    // Still 1 from the successful download: the 403 must not hand any work to the runner.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(test::read_local(target), content);
    workers.wait_for_done();
}

// The disk takes the body slower than the network brings it: the reply is left to fill while the
// writer catches up, and the file still comes out whole and in order.
TEST_P(DownloadCommitTest, ADiskSlowerThanTheNetworkStillGetsTheWholeFileInOrder) {
    test::FakeCloudService service;
    std::shared_ptr<AbstractCloudProvider> provider;
    const std::string name = GetParam();
    if (name == "OneDrive") provider = signed_in_onedrive(service);
    if (name == "Google Drive") provider = signed_in_google_drive(service);
    if (name == "Dropbox") provider = signed_in_dropbox(service);
    QTemporaryDir dir;
    const QString source = dir.filePath("source");
    const QString target = dir.filePath("target");
    // Bytes that differ along the file, so that a piece out of place shows, over several times the write queue.
    QByteArray content(3 * DownloadSink::WRITE_QUEUE + 4099, Qt::Uninitialized);
    // Values step by 7 modulo 251 and shift by one more every 4093 bytes, so neighbouring
    // stretches differ: byte 4093 is 38, where the plain step would give 37.
    for (qsizetype i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    test::write_local(source, content);
    ASSERT_TRUE(run_task(provider->create_folder("/Marivelt")).value);
    ASSERT_TRUE(run_task(provider->upload_file(source, "/Marivelt/big.bin")).value);

    SinkWriter::set_write_delay_for_testing(std::chrono::milliseconds(5));
    const auto downloaded = run_task(provider->download_file("/Marivelt/big.bin", target), 120000);
    // Reset before the assertion below, since a failing ASSERT leaves the test at once and the
    // delay, set on the class, would carry over into later tests.
    SinkWriter::set_write_delay_for_testing(std::chrono::milliseconds(0));
    ASSERT_TRUE(downloaded.value) << downloaded.error.toStdString();
    EXPECT_TRUE(test::read_local(target) == content) << "the file differs from what was sent";
}

INSTANTIATE_TEST_SUITE_P(Providers, DownloadCommitTest, ::testing::Values("OneDrive", "Google Drive", "Dropbox"),
                         [](const auto& info) {
                             const std::string name = info.param;
                             // GoogleTest names can't hold a space, so only the name loses it; the
                             // parameter keeps the spelling that the tests compare with.
                             return name == "Google Drive" ? std::string("GoogleDrive") : name;
                         });

}  // namespace
}  // namespace marivelt::testing
