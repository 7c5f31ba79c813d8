// Downloads a 60 MiB file through each cloud provider against the loopback fake service
// (answering from a thread of its own) and prints the longest pause of the client's event
// loop meanwhile, as a 5 ms timer on it sees it, beside the download's time. The whole
// process's time is printed at the end. Assertion-free: run by hand.

#include "core/sync/providers/dropbox_provider.h"
#include "core/sync/providers/google_drive_provider.h"
#include "core/sync/providers/onedrive_provider.h"
#include "support/fake_cloud_service.h"
#include "support/task_runner.h"
#include "utils/worker_pool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace marivelt;
using namespace std::chrono_literals;

namespace {

constexpr qint64 FILE_BYTES = 60 * 1024 * 1024;

class GapServiceThread {
public:
    GapServiceThread() {
        _thread.start();
        _context.moveToThread(&_thread);
        run([this] { _service = std::make_unique<test::FakeCloudService>(); });
    }
    ~GapServiceThread() {
        run([this] { _service.reset(); });
        _thread.quit();
        _thread.wait();
    }
    template <typename Work>
    void run(Work work) {
        QMetaObject::invokeMethod(&_context, work, Qt::BlockingQueuedConnection);
    }
    test::FakeCloudService& service() { return *_service; }

private:
    QThread _thread;
    QObject _context;
    std::unique_ptr<test::FakeCloudService> _service;
};

void measure(const char* what, AbstractCloudProvider& provider, const QString& target, WorkerPool& workers) {
    // As the sync engine gives its providers: the file is synced to disk on the pool.
    provider.set_blocking_runner(
        [&workers](std::function<void()> work) -> QCoro::Task<> { co_await workers.run(std::move(work)); });
    QElapsedTimer since_tick;
    QElapsedTimer total;
    qint64 longest = 0;
    qint64 longest_at = 0;
    std::vector<std::pair<qint64, qint64>> gaps;  // (ending at, length), in ms
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = since_tick.restart();
        gaps.emplace_back(total.elapsed(), gap);
        if (gap > longest) {
            longest = gap;
            longest_at = total.elapsed();
        }
    });
    total.start();
    since_tick.start();
    ticker.start();
    const auto outcome = testing::run_task(provider.download_file("/Marivelt/big.bin", target), 300000);
    ticker.stop();
    const double seconds = total.nsecsElapsed() / 1e9;
    if (const qint64 last = since_tick.elapsed(); last > longest) {
        longest = last;
        longest_at = total.elapsed();
    }
    // The file's commit (synced to disk) is the download's last step: a gap that ends
    // with the download holds it, the others are the transfer's own.
    const qint64 end = total.elapsed();
    qint64 transfer_longest = 0;
    for (const auto& [at, gap] : gaps) {
        if (at < end - 10) transfer_longest = std::max(transfer_longest, gap);
    }
    if (!outcome.value) std::fprintf(stderr, "%s failed: %s\n", what, qPrintable(outcome.error));
    std::printf(
        "%-13s download %6.3f s, longest event-loop gap %lld ms, ending %.3f s in; while bytes arrive %lld ms\n", what,
        seconds, static_cast<long long>(longest), longest_at / 1e3, static_cast<long long>(transfer_longest));
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer process;
    process.start();
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    WorkerPool workers(4);
    GapServiceThread thread;
    test::FakeCloudService& service = thread.service();
    const QString base = service.google_base();
    thread.run([&] {
        service.folders.insert("/Marivelt");
        service.files.insert("/Marivelt/big.bin", QByteArray(FILE_BYTES, 'x'));
        service.drive_items.insert("folder", {"Marivelt", {}, "application/vnd.google-apps.folder", {}, 0});
        service.drive_items.insert("big", {"big.bin", "folder", {}, QByteArray(FILE_BYTES, 'x'), 1});
    });

    OneDriveProvider onedrive("client-1", std::nullopt, OneDriveEndpoints{service.graph_base(), service.authority()});
    OneDriveDeviceFlow flow;
    flow.interval = 1ms;
    testing::run_task(onedrive.complete_device_flow(flow));
    measure("OneDrive", onedrive, dir.filePath("onedrive"), workers);

    GoogleDriveProvider drive("google-client", {}, "http://localhost:8765/callback", std::nullopt,
                              GoogleDriveEndpoints{base + "/auth", base + "/google/token", base + "/drive/v3",
                                                   base + "/upload/drive/v3", base + "/auth/drive.file"});
    testing::run_task(drive.authenticate("good-code"));
    measure("Google Drive", drive, dir.filePath("drive"), workers);

    DropboxProvider dropbox("app-key", "http://localhost:8765/callback", std::nullopt,
                            DropboxEndpoints{base + "/authorize", base + "/dropbox-api/oauth2/token",
                                             base + "/dropbox-api/2", base + "/dropbox-content/2"});
    testing::run_task(dropbox.authenticate("good-code"));
    measure("Dropbox", dropbox, dir.filePath("dropbox"), workers);

    std::printf("whole process %.3f s\n", process.nsecsElapsed() / 1e9);
    return 0;
}
